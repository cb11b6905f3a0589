#!/usr/bin/env python3
"""Folder-to-folder include edges of src/ and the cycles among them.
usage: scripts/incgraph.py [repository] [-v]
(-v lists the includes between the folders of each cycle); exits 1 on a cycle."""
import os, re, sys
from collections import defaultdict
root = next((a for a in sys.argv[1:] if not a.startswith('-')), '.')
verbose = '-v' in sys.argv
src = os.path.join(root, 'src')
inc = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')
edges = defaultdict(lambda: defaultdict(list))
for d, _, fs in os.walk(src):
    for f in fs:
        if not f.endswith(('.h', '.cpp')):
            continue
        p = os.path.join(d, f)
        fa = os.path.relpath(d, src)
        for line in open(p, errors='replace'):
            m = inc.match(line)
            if not m:
                continue
            h = m.group(1)
            for cand in (os.path.join(d, h), os.path.join(src, h)):
                if os.path.isfile(cand):
                    tgt = os.path.relpath(os.path.dirname(os.path.normpath(cand)), src)
                    if tgt != fa and not tgt.startswith('..'):
                        edges[fa][tgt].append(os.path.relpath(p, src) + ' -> ' + h)
                    break
# strongly connected components (Tarjan)
idx, low, stack, on, sccs, n = {}, {}, [], set(), [], [0]
nodes = set(edges) | {t for a in edges for t in edges[a]}
def sc(v):
    idx[v] = low[v] = n[0]; n[0] += 1; stack.append(v); on.add(v)
    for w in edges.get(v, {}):
        if w not in idx:
            sc(w); low[v] = min(low[v], low[w])
        elif w in on:
            low[v] = min(low[v], idx[w])
    if low[v] == idx[v]:
        c = []
        while True:
            w = stack.pop(); on.discard(w); c.append(w)
            if w == v: break
        if len(c) > 1: sccs.append(sorted(c))
sys.setrecursionlimit(10000)
for v in sorted(nodes):
    if v not in idx: sc(v)
for a in sorted(edges):
    for b in sorted(edges[a]):
        print(f'{a} -> {b} ({len(edges[a][b])})')
print('cycles:', len(sccs))
for c in sccs:
    print('  cycle:', ' '.join(c))
    if verbose:
        s = set(c)
        for a in c:
            for b in sorted(edges[a]):
                if b in s:
                    for e in edges[a][b]: print('     ', e)
sys.exit(1 if sccs else 0)
