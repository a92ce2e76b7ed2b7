// Numbers as the page writes them: offsets of octets in hexadecimal, as the
// dump labels its rows, so that any two can be compared at a glance (the
// decimal goes into a tooltip); integers in hexadecimal beside their decimal.

// "0x82" for offset 130.
export function hexOffset(offset) {
  return `0x${offset.toString(16)}`;
}

// The value of the `length` contents octets of an INTEGER at `start`, two's
// complement, in hexadecimal ("0x12d687", "-0x80"); empty for no contents,
// and for integers of more than 64 octets (keys), whose preview shows their octets.
export function integerHex(octets, start, length) {
  if (length === 0 || length > 64 || start + length > octets.length) return '';
  let v = 0n;
  for (let i = start; i < start + length; i++) v = (v << 8n) | BigInt(octets[i]);
  if (octets[start] & 0x80) v -= 1n << BigInt(8 * length);
  return v < 0n ? `-0x${(-v).toString(16)}` : `0x${v.toString(16)}`;
}
