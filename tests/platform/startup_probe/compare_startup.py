#!/usr/bin/env python3
"""Start-up to first page load, and resident memory after it (the process and its web processes), of dravenkol
beside a minimal WebKitGTK program, alternating runs on the same display. Run under the window-test wrapper:

  xvfb-run -a -s "-screen 0 1440x900x24 -nolisten tcp" dbus-run-session -- \
      python3 compare_startup.py build/default/src/app/dravenkol build/default/tests/platform/minimal_webview
"""
import os, signal, statistics, subprocess, sys, tempfile, time

def tree_rss_kib(root):
    children = {}
    for pid in os.listdir('/proc'):
        if not pid.isdigit():
            continue
        try:
            with open(f'/proc/{pid}/stat') as f:
                ppid = int(f.read().rsplit(')', 1)[1].split()[1])
            children.setdefault(ppid, []).append(int(pid))
        except (OSError, ValueError, IndexError):
            pass
    total, todo = 0, [root]
    while todo:
        pid = todo.pop()
        todo.extend(children.get(pid, []))
        try:
            with open(f'/proc/{pid}/status') as f:
                for line in f:
                    if line.startswith('VmRSS:'):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total

def run(argv, marker):
    home = tempfile.mkdtemp()
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=home + '/data', XDG_CONFIG_HOME=home + '/config')
    start = time.monotonic()
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, text=True)
    for line in proc.stdout:
        if marker in line:
            break
    loaded = time.monotonic() - start
    time.sleep(1.0)
    rss = tree_rss_kib(proc.pid)
    proc.send_signal(signal.SIGTERM)
    proc.wait(timeout=30)
    subprocess.run(['rm', '-rf', home])
    return loaded, rss

def main():
    app, minimal = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    results = {'dravenkol': [], 'minimal': []}
    run([minimal], 'loaded')  # warm the caches once for both
    for _ in range(rounds):
        results['dravenkol'].append(run([app], 'window main loaded'))
        results['minimal'].append(run([minimal], 'loaded'))
    med = {k: (statistics.median(t for t, _ in v), statistics.median(r for _, r in v)) for k, v in results.items()}
    for k, (t, r) in med.items():
        print(f'{k:10s} start-up to first load {t * 1000:7.0f} ms   resident after load {r / 1024:7.1f} MiB')
    print(f'ratio      start-up {med["dravenkol"][0] / med["minimal"][0]:.2f}x   memory {med["dravenkol"][1] / med["minimal"][1]:.2f}x')

main()
