// Import: text pasted into the import box, or a file opened or dropped,
// decoded and decompiled by the library in the worker, then put into the
// editor as one step of its undo history. The box keeps an opened file's
// octets; an empty import changes nothing. The forms are the library's, by
// name: text is read as "pasted" (PEM, else hexadecimal, else Base64) and a
// file as "detect" (as the command reads a file), unless a form is chosen.

const encoder = new TextEncoder();

// `decompile(bytes, form)` asks the worker; `onText(reply, what)` puts the
// text in the editor; `status(message)` tells the person.
export function setupImport({ box, form, go, file, dropTargets, decompile, onText, status }) {
  let opened = null; // {name, bytes, shown}: the file whose label the box shows

  async function run(bytes, what, fromFile) {
    if (!bytes.length || (!opened && !/\S/.test(box.value))) {
      status('Nothing to import: paste a PEM block, hexadecimal, Base64 or a dump, or open a file.');
      return;
    }
    status(`decompiling ${what}…`);
    go.disabled = true;
    try {
      const reply = await decompile(bytes, form.value || (fromFile ? 'detect' : 'pasted'));
      if (!reply.ok) {
        status(reply.failed ? `Cannot import: ${reply.failed}` : `Cannot read the input: ${reply.message}`);
        return;
      }
      onText(reply, what);
    } finally {
      go.disabled = false;
    }
  }

  function importBox() {
    if (opened && box.value === opened.shown) return run(opened.bytes.slice(), opened.name, true);
    return run(encoder.encode(box.value), 'the pasted input');
  }

  go.addEventListener('click', importBox);
  box.addEventListener('input', () => {
    if (opened && box.value !== opened.shown) opened = null;
  });
  box.addEventListener('paste', () => setTimeout(importBox, 0));
  box.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      importBox();
    }
  });

  async function openFile(f) {
    const bytes = new Uint8Array(await f.arrayBuffer());
    opened = { name: f.name, bytes, shown: `(${f.name}, ${bytes.length} octets)` };
    box.value = opened.shown;
    // The worker gets a copy: the box keeps the file's octets.
    await run(bytes.slice(), f.name, true);
  }

  file.addEventListener('change', (e) => {
    const f = e.target.files[0];
    if (f) openFile(f);
    e.target.value = '';
  });

  // The forms a person may choose, from the library's table ({name,
  // title}): all but the two it picks itself.
  function setForms(forms) {
    const chosen = form.value;
    form.textContent = '';
    form.append(new Option('detect', ''));
    for (const f of forms) if (f.name !== 'detect' && f.name !== 'pasted') form.append(new Option(f.title, f.name));
    form.value = chosen;
    if (form.selectedIndex < 0) form.value = '';
  }

  for (const target of dropTargets) {
    target.addEventListener('dragover', (e) => {
      if (!e.dataTransfer.types.includes('Files')) return;
      e.preventDefault();
      box.classList.add('drop');
    });
    target.addEventListener('dragleave', () => box.classList.remove('drop'));
    target.addEventListener('drop', (e) => {
      box.classList.remove('drop');
      const f = e.dataTransfer.files[0];
      if (!f) return;
      e.preventDefault();
      e.stopPropagation();
      openFile(f);
    });
  }

  return { setForms };
}
