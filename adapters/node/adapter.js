#!/usr/bin/env node
// A parser adapter of tagsmith-verdicts over a Node.js X.509 library.
//
//   node adapter.js --lib node|pkijs|forge --about
//   node adapter.js --lib node|pkijs|forge [--trust CA.pem]
//
// With --about: one line NAME<TAB>VERSION<TAB>CALL, status 0; status 1 and no
// line when the library cannot be loaded (node_modules not installed: run
// `npm ci` in this directory). Otherwise it serves requests on standard input
// until its end: a line "KIND LENGTH", then LENGTH octets; each gets one reply
// line "VERDICT<TAB>DETAIL" on standard output, written at once, in the order
// of the requests (a request is answered before the next one is looked at,
// even where the library's calls are asynchronous). KIND is cert, crl, csr,
// key or any; VERDICT accept, reject or unsupported. With --trust, PKI.js and
// node-forge also validate an accepted certificate against the anchors of
// CA.pem and the reply goes on with <TAB>valid or <TAB>invalid and a detail;
// node's crypto module has no path validation and ignores --trust.
//
// A request line that cannot be read ends the adapter with status 2, as does
// end of input within the octets.
'use strict';

const fs = require('fs');

const KINDS = ['cert', 'crl', 'csr', 'key'];
const DETAIL_MAX = 500; // octets of a detail, as the runner keeps them

// Replies are written straight to descriptor 1; whatever a library logs
// goes to standard error, so that nothing else is ever on the pipe.
for (const name of ['log', 'info', 'debug', 'dir', 'table']) console[name] = console.error;

// A detail: control characters made spaces, at most DETAIL_MAX octets of
// UTF-8, never cutting a character.
function clean(text) {
  // eslint-disable-next-line no-control-regex
  let s = String(text).replace(/[\u0000-\u001f\u007f-\u009f]/g, ' ').trim().slice(0, DETAIL_MAX);
  while (Buffer.byteLength(s) > DETAIL_MAX) s = s.slice(0, -1);
  if (/[\ud800-\udbff]$/.test(s)) s = s.slice(0, -1);
  return s;
}

// The library's error as a detail: its name or code, and its message.
function describe(error) {
  if (error === null || typeof error !== 'object') return String(error);
  // PKI.js's validation may throw its result: {resultCode, resultMessage}.
  const name = error.code || (error.resultCode !== undefined ? error.resultCode : error.name) || 'Error';
  let message = error.message || error.resultMessage || '';
  // node-forge puts the cause of a chain's failure in .error.
  if (error.error && typeof error.error === 'string') message += ` (${error.error})`;
  return message ? `${name}: ${message}` : name;
}

class Reject extends Error {}

// -- node: the crypto module (OpenSSL's d2i_X509 within) -------------------

function nodeLibrary() {
  const crypto = require('crypto');
  return {
    version: `Node.js ${process.version} (OpenSSL ${process.versions.openssl})`,
    call: 'new crypto.X509Certificate(der), crypto.createPrivateKey({format: der, type: pkcs8}) / ' +
      'crypto.createPublicKey({format: der, type: spki})',
    cert(data) {
      const cert = new crypto.X509Certificate(data);
      // The getters read the parsed certificate: asking each makes an error
      // in any of them count.
      void [cert.subject, cert.issuer, cert.subjectAltName, cert.infoAccess, cert.validFrom,
        cert.validTo, cert.serialNumber, cert.fingerprint256, cert.keyUsage, cert.ca];
      void cert.publicKey;
      return {value: cert, what: 'certificate'};
    },
    key(data) {
      try {
        const key = crypto.createPrivateKey({key: data, format: 'der', type: 'pkcs8'});
        return {value: key, what: `private key ${key.asymmetricKeyType}`};
      } catch (privateError) {
        let key;
        try {
          key = crypto.createPublicKey({key: data, format: 'der', type: 'spki'});
        } catch (publicError) {
          throw privateError;
        }
        return {value: key, what: `public key ${key.asymmetricKeyType}`};
      }
    },
  };
}

// -- pkijs: asn1js's BER reader and PKI.js's schemas -----------------------

async function pkijsLibrary() {
  const asn1js = await import('asn1js');
  const pkijs = await import('pkijs');
  const version = (name) => require(`${name}/package.json`).version;

  // asn1js.fromBER, then the schema's constructor: each names its own error.
  // Octets after the element are left alone, as PKI.js's own fromBER does.
  function load(Type, data, what) {
    const bytes = new Uint8Array(data.buffer, data.byteOffset, data.length);
    const asn = asn1js.fromBER(bytes);
    if (asn.offset === -1) throw new Reject(`asn1js.fromBER: ${asn.result.error}`);
    const value = new Type({schema: asn.result});
    const after = bytes.length - asn.offset;
    return {value, what: after ? `${what}; ${after} octets after it` : what};
  }

  return {
    version: `pkijs ${version('pkijs')}, asn1js ${version('asn1js')}`,
    call: 'asn1js.fromBER + new pkijs.Certificate({schema}), CertificateRevocationList, ' +
      'CertificationRequest, PrivateKeyInfo / PublicKeyInfo; CertificateChainValidationEngine',
    cert: (data) => load(pkijs.Certificate, data, 'certificate'),
    crl: (data) => load(pkijs.CertificateRevocationList, data, 'CRL'),
    csr: (data) => load(pkijs.CertificationRequest, data, 'certification request'),
    key(data) {
      try {
        return load(pkijs.PrivateKeyInfo, data, 'private key');
      } catch (privateError) {
        try {
          return load(pkijs.PublicKeyInfo, data, 'public key');
        } catch (publicError) {
          throw privateError;
        }
      }
    },
    trust(pem) {
      const anchors = readAnchors(pem, (der) => load(pkijs.Certificate, der, '').value);
      return async (cert) => {
        if (anchors.error) return ['invalid', anchors.error];
        const engine = new pkijs.CertificateChainValidationEngine({
          trustedCerts: anchors, certs: [cert], checkDate: new Date()});
        const result = await engine.verify();
        return result.result ? ['valid', `a chain of ${result.certificatePath.length}`] :
          ['invalid', `${result.resultCode}: ${result.resultMessage}`];
      };
    },
  };
}

// -- forge: node-forge's DER reader and X.509 --------------------------------

function forgeLibrary() {
  const forge = require('node-forge');
  // node-forge reads binary strings: one character per octet.
  const asn1 = (data) =>
    forge.asn1.fromDer(data.toString('binary'), {strict: true, parseAllBytes: true});
  return {
    version: `node-forge ${require('node-forge/package.json').version}`,
    call: 'forge.asn1.fromDer(binary, {strict: true}) + pki.certificateFromAsn1, ' +
      'certificationRequestFromAsn1, privateKeyFromAsn1 / publicKeyFromAsn1; verifyCertificateChain',
    cert: (data) => ({value: forge.pki.certificateFromAsn1(asn1(data)), what: 'certificate'}),
    csr: (data) => ({value: forge.pki.certificationRequestFromAsn1(asn1(data)),
      what: 'certification request'}),
    key(data) {
      const obj = asn1(data);
      try {
        return {value: forge.pki.privateKeyFromAsn1(obj), what: 'private key'};
      } catch (privateError) {
        try {
          return {value: forge.pki.publicKeyFromAsn1(obj), what: 'public key'};
        } catch (publicError) {
          throw privateError;
        }
      }
    },
    trust(pem) {
      const anchors = readAnchors(pem, (der) => forge.pki.certificateFromAsn1(asn1(der)));
      const store = forge.pki.createCaStore(anchors);
      return async (cert) => {
        if (anchors.error) return ['invalid', anchors.error];
        try {
          forge.pki.verifyCertificateChain(store, [cert]);
        } catch (error) {
          return ['invalid', describe(error)];
        }
        return ['valid', ''];
      };
    },
  };
}

// The anchors of a PEM text that the library reads (node-forge reads RSA
// keys only); where it reads none, .error says why and every validation is
// invalid with that detail.
function readAnchors(pem, read) {
  const anchors = [];
  let firstError = null;
  for (const der of pemBlocks(pem)) {
    try {
      anchors.push(read(der));
    } catch (error) {
      firstError = firstError || error;
    }
  }
  if (anchors.length === 0) anchors.error = `no trust anchor read: ${describe(firstError)}`;
  return anchors;
}

// The DER of each CERTIFICATE block of a PEM text.
function pemBlocks(text) {
  const blocks = [];
  const re = /-----BEGIN CERTIFICATE-----([\s\S]*?)-----END CERTIFICATE-----/g;
  for (let m; (m = re.exec(text)) !== null;) blocks.push(Buffer.from(m[1], 'base64'));
  if (blocks.length === 0) throw new Error('no CERTIFICATE block');
  return blocks;
}

const LIBRARIES = {node: nodeLibrary, pkijs: pkijsLibrary, forge: forgeLibrary};

// [verdict, detail, parsed certificate or null] for one request.
async function parse(lib, kind, data) {
  if (kind === 'any') {
    let firstError = null;
    for (const each of KINDS) {
      const answer = await parse(lib, each, data);
      if (answer[0] === 'accept') return answer;
      if (firstError === null && answer[0] === 'reject') firstError = answer[1];
    }
    return ['reject', firstError || '', null];
  }
  const call = lib[kind];
  if (!call) return ['unsupported', `no call for ${kind}`, null];
  try {
    const {value, what} = await call(data);
    return ['accept', what, kind === 'cert' ? value : null];
  } catch (error) { // whatever the library throws is its verdict
    return ['reject', describe(error), null];
  }
}

function reply(fields) {
  const line = Buffer.from(fields.join('\t') + '\n');
  for (let done = 0; done < line.length;) {
    try {
      done += fs.writeSync(1, line, done);
    } catch (error) {
      if (error.code !== 'EAGAIN') throw error;
    }
  }
}

// Requests from standard input, one at a time: the loop asks for the next
// chunk only after the requests complete so far are answered. The chunks of
// a request's octets are kept apart until all have come, then joined once.
async function serve(lib, check) {
  let parts = [];
  let size = 0; // octets in parts
  let request = null; // {kind, length} once its line is read
  const joined = () => {
    if (parts.length > 1) parts = [Buffer.concat(parts, size)];
    return parts[0];
  };
  const take = (length) => {
    if (length === 0) return Buffer.alloc(0);
    const all = joined();
    parts = length < all.length ? [all.subarray(length)] : [];
    size = all.length - length;
    return all.subarray(0, length);
  };
  for await (const chunk of process.stdin) {
    parts.push(chunk);
    size += chunk.length;
    for (;;) {
      if (request === null) {
        const head = joined();
        const end = head ? head.indexOf(10) : -1;
        if (end === -1) {
          if (size > 64) return badLine(head.subarray(0, 64));
          break;
        }
        const line = take(end + 1).subarray(0, end).toString('latin1');
        const m = /^([a-z]+) ([0-9]{1,15})$/.exec(line);
        if (!m) return badLine(line);
        request = {kind: m[1], length: Number(m[2])};
      }
      if (size < request.length) break;
      const data = Buffer.from(take(request.length));
      const {kind} = request;
      request = null;
      const [verdict, detail, cert] = KINDS.includes(kind) || kind === 'any' ?
        await parse(lib, kind, data) : ['unsupported', `unknown kind ${kind}`, null];
      const fields = [verdict, clean(detail)];
      if (check && cert) {
        let validity;
        try {
          validity = await check(cert);
        } catch (error) {
          validity = ['invalid', describe(error)];
        }
        fields.push(validity[0], clean(validity[1]));
      }
      reply(fields);
    }
  }
  if (request !== null || size) {
    process.stderr.write('adapter: the input ended within a request\n');
    return 2;
  }
  return 0;
}

function badLine(line) {
  process.stderr.write(`adapter: a request line must be 'KIND LENGTH': ${JSON.stringify(String(line))}\n`);
  return 2;
}

async function main(argv) {
  let name = null;
  let trustPath = null;
  let about = false;
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--lib' && i + 1 < argv.length) name = argv[++i];
    else if (argv[i] === '--trust' && i + 1 < argv.length) trustPath = argv[++i];
    else if (argv[i] === '--about') about = true;
    else {
      process.stderr.write('usage: adapter.js --lib node|pkijs|forge [--about | --trust CA.pem]\n');
      return 2;
    }
  }
  if (!Object.hasOwn(LIBRARIES, name)) {
    process.stderr.write(`adapter: --lib is one of ${Object.keys(LIBRARIES).join(', ')}\n`);
    return 2;
  }
  let lib;
  try {
    lib = await LIBRARIES[name]();
  } catch (error) {
    process.stderr.write(`adapter: ${name} is not usable (npm ci in ${__dirname}?): ${describe(error)}\n`);
    return 1;
  }
  if (about) {
    reply([name, clean(lib.version), clean(lib.call)]);
    return 0;
  }
  let check = null;
  if (trustPath !== null && lib.trust) {
    try {
      check = lib.trust(fs.readFileSync(trustPath, 'latin1'));
    } catch (error) {
      process.stderr.write(`adapter: cannot use ${trustPath} as trust anchors: ${describe(error)}\n`);
      return 2;
    }
  }
  return serve(lib, check);
}

main(process.argv.slice(2)).then((status) => {
  process.exitCode = status;
}, (error) => {
  process.stderr.write(`adapter: ${error && error.stack || error}\n`);
  process.exitCode = 3;
});
