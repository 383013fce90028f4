#!/usr/bin/env python3
"""Fails when one namespace-scope name of the program has two definitions.

Two headers that define one inline constant, type or function apart compile and link without a word, and the
program then keeps either one (which one depends on the compiler and its optimisation). Two checks find that:

1. Every header under src/ is included into one unit, which the compiler reads (-fsyntax-only): a name that two
   headers define is a redefinition there, whatever the two definitions say.
2. The sources under src/ and tools/ are scanned for the types they define at namespace scope outside an unnamed
   namespace (a source may complete a type its header declares); one such name defined in two files, or in a
   source and a header, is reported.

Usage: tools/odr_check.py [--compiler CXX]    (run from anywhere; exits 1 on a clash, 2 on a usage error)
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

TOKEN = re.compile(
    r'//[^\n]*|/\*.*?\*/'                      # comments
    r'|R"([^(\s]*)\(.*?\)\1"'                  # raw strings
    r'|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\''  # strings and characters
    r'|#[^\n]*(?:\\\n[^\n]*)*'                 # preprocessor lines
    r'|[A-Za-z_]\w*|::|[{}();<>=]|\S', re.S)
SKIPPED = ('//', '/*', '"', "'", '#', 'R"')
TYPE_KEYS = ('struct', 'class', 'union', 'enum')


def tokens(path):
    with open(path, encoding='utf-8') as f:
        text = f.read()
    return [m.group(0) for m in TOKEN.finditer(text) if not m.group(0).startswith(SKIPPED)]


def drop_template_heads(stmt):
    """The statement without its `template <...>` heads."""
    out, i = [], 0
    while i < len(stmt):
        if stmt[i] == 'template' and i + 1 < len(stmt) and stmt[i + 1] == '<':
            depth, i = 0, i + 1
            while i < len(stmt):
                depth += {'<': 1, '>': -1}.get(stmt[i], 0)
                i += 1
                if depth == 0:
                    break
            continue
        out.append(stmt[i])
        i += 1
    return out


def defined_type(stmt):
    """The name a statement that opens a brace defines as a type (`struct A::B<int> final : C {` gives "A::B<int>"),
    or None."""
    stmt = drop_template_heads(stmt)
    for j, word in enumerate(stmt):
        if word in ('(', '='):
            return None
        if word not in TYPE_KEYS:
            continue
        k = j + 1
        while k < len(stmt) and stmt[k] in ('class', 'struct'):
            k += 1
        name = []
        while k < len(stmt) and (re.match(r'[A-Za-z_]', stmt[k]) or stmt[k] == '::'):
            if stmt[k] in ('final', 'alignas'):
                break
            name.append(stmt[k])
            k += 1
            if k < len(stmt) and stmt[k] == '<':  # a specialisation: its arguments belong to the name
                depth = 0
                while k < len(stmt):
                    depth += {'<': 1, '>': -1}.get(stmt[k], 0)
                    name.append(stmt[k])
                    k += 1
                    if depth == 0:
                        break
        return ''.join(name) or None
    return None


def namespace_types(path):
    """(qualified name, path) of each type the file defines at namespace scope outside an unnamed namespace."""
    found, scopes, stmt = [], [], []
    for tok in tokens(path):
        if tok == '{':
            if stmt[:1] == ['namespace'] or stmt[:2] == ['inline', 'namespace']:
                name = ''.join(t for t in stmt if t not in ('inline', 'namespace'))
                scopes.append(('namespace', name))
            elif stmt[:2] == ['extern', '"C"'] or (stmt[:1] == ['extern'] and len(stmt) == 2):
                scopes.append(('namespace', None))  # linkage block: same scope
            else:
                at_namespace_scope = all(kind == 'namespace' for kind, _ in scopes)
                unnamed = any(kind == 'namespace' and name == '' for kind, name in scopes)
                name = defined_type(stmt)
                if name and at_namespace_scope and not unnamed:
                    prefix = '::'.join(n for _, n in scopes if n)
                    found.append((f'{prefix}::{name}' if prefix else name, path))
                scopes.append(('block', None))
            stmt = []
        elif tok == '}':
            if scopes:
                scopes.pop()
            stmt = []
        elif tok == ';':
            stmt = []
        else:
            stmt.append(tok)
    return found


def sources(folder, suffixes):
    for base, _, files in os.walk(os.path.join(ROOT, folder)):
        for name in sorted(files):
            if name.endswith(suffixes):
                yield os.path.relpath(os.path.join(base, name), ROOT)


def check_headers(compiler):
    headers = sorted(sources('src', ('.hpp',)))
    with tempfile.NamedTemporaryFile('w', suffix='.cpp', delete=False) as unit:
        for h in headers:
            unit.write(f'#include "{os.path.relpath(h, "src")}"\n')
        unit_path = unit.name
    try:
        run = subprocess.run([compiler, '-std=c++20', '-pthread', '-fsyntax-only', '-I', os.path.join(ROOT, 'src'),
                              unit_path], capture_output=True, text=True)
    finally:
        os.unlink(unit_path)
    if run.returncode != 0:
        print(f'odr check: the {len(headers)} headers of src/ do not compile as one unit:')
        print(run.stderr)
        return False
    print(f'odr check: {len(headers)} headers of src/ compile as one unit')
    return True


def check_types():
    places = {}
    files = list(sources('src', ('.hpp', '.cpp'))) + list(sources('tools', ('.cpp',)))
    for path in files:
        for name, where in namespace_types(os.path.join(ROOT, path)):
            places.setdefault(name, []).append(os.path.relpath(where, ROOT))
    clashes = {n: p for n, p in places.items() if len(p) > 1 and any(f.endswith('.cpp') for f in p)}
    for name, where in sorted(clashes.items()):
        print(f'odr check: {name} is defined in {", ".join(sorted(where))}')
    if not clashes:
        print(f'odr check: no type is defined twice across the {len(files)} sources and headers')
    return not clashes


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--compiler', default=os.environ.get('CXX') or 'clang++-14')
    args = parser.parse_args()
    headers_ok = check_headers(args.compiler)
    types_ok = check_types()
    return 0 if headers_ok and types_ok else 1


if __name__ == '__main__':
    sys.exit(main())
