// Runs every bridge check from inside the page and reports the outcomes through e2e_report.
(async () => {
  try {
  const api = window.dravenkol;
  const results = {};
  window.progress = [];
  const settle = (p) => p.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }))
    .then((r) => { window.progress.push(r); return r; });
  const waitFor = (check) => new Promise((resolve) => {
    const tick = () => (check() ? resolve() : setTimeout(tick, 10));
    tick();
  });

  results.apiPresent = typeof api === 'object' && typeof api.invoke === 'function';
  results.echo = await settle(api.invoke('e2e_echo_text', { text: 'h\u00e9llo "quoted" \u2028 line' }));
  results.asyncEcho = await settle(api.invoke('e2e_async_echo', { text: 'later' }));
  results.unknown = await settle(api.invoke('nope_nope_x', { a: 1 }));
  results.missingKey = await settle(api.invoke('e2e_echo_text', {}));
  results.pluginVersion = await settle(api.invoke('plugin:app|version'));
  results.dialogPlugin = await settle(api.invoke('plugin:dialog|message', { message: 'x' }));

  const events = [];
  await api.listen('e2e-event', (e) => events.push(e));
  const unlisten = await api.listen('e2e-event', () => events.push('second listener'));
  unlisten();
  results.emit = await settle(api.invoke('e2e_emit_event', { event: 'e2e-event', payload: { n: 1, s: 'x' } }));
  await waitFor(() => events.length > 0);
  results.events = events;

  const logs = [];
  await api.listen('log://log', (e) => logs.push(e.payload));
  await settle(api.invoke('log_event', { level: 'warn', message: 'from the page' }));
  await waitFor(() => logs.some((l) => l.message.endsWith('from the page')));
  results.log = logs.find((l) => l.message.endsWith('from the page'));

  // A framed page of another (opaque) origin tries both doors: the handler, and posting a call to the top frame.
  const frameReport = new Promise((resolve) => {
    window.addEventListener('message', (e) => {
      if (e.data && e.data.frameReport) resolve(e.data.frameReport);
    });
  });
  document.getElementById('foreign').srcdoc = `<script>
    const report = {
      hasInvoke: typeof window.dravenkol !== 'undefined',
      hasHandler: !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.dravenkol),
      origin: String(window.origin),
    };
    parent.postMessage('dravenkol-call:' + JSON.stringify({ id: 1, name: 'e2e_mark_call', args: '{}' }), '*');
    try { parent.dravenkol.invoke('e2e_mark_call', {}); report.reachedParent = true; } catch (e) { report.reachedParent = false; }
    parent.postMessage({ frameReport: report }, '*');
  <\/script>`;
  results.frame = await frameReport;
  // The frame's forged call came first; this call comes after it on the same path.
  results.afterFrame = await settle(api.invoke('e2e_echo_text', { text: 'after the frame' }));

  await api.invoke('e2e_report', { results });
  document.getElementById('state').textContent = 'done';
  } catch (e) {
    window.progress.push('failed: ' + e);
  }
})();
