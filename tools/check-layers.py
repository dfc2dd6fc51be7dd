#!/usr/bin/env python3
"""Fails when an #include points up the layers of docs/ARCHITECTURE.md.

Each folder may include itself and the folders listed for it; an include is
"folder/file.h" from the top of the tree. Tests, fuzz targets and the benchmark
sit above everything and are not checked.
"""
import pathlib
import re
import sys

ALLOWED = {
    'core': {'core'},
    'protocol': {'core', 'protocol'},
    'services': {'core', 'protocol', 'services'},
    'widgets': {'core', 'widgets'},
    'ui': {'core', 'protocol', 'services', 'widgets', 'ui'},
    'ctl': {'core', 'protocol', 'services', 'ctl'},
    'app': {'core', 'protocol', 'services', 'widgets', 'ui', 'app'},
    'sim': {'core', 'widgets', 'sim'},
}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"/]+)/[^"]*"', re.M)
# Rooms of a floor that must not reach into another room of it: the picture editor's and the service kit's rules
# stand without the production run.
ROOMS_APART = {
    'services/picture': {'services/production'},
    'services/service_kit': {'services/production'},
}
INCLUDE_PATH = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def main() -> int:
    root = pathlib.Path(__file__).resolve().parent.parent
    wrong = []
    for layer, allowed in ALLOWED.items():
        for path in sorted((root / layer).rglob('*')):
            if path.suffix not in ('.h', '.cpp', '.ui'):
                continue
            text = path.read_text(encoding='utf-8', errors='replace')
            found = INCLUDE.findall(text)
            # A form names its custom widgets' headers.
            found += re.findall(r'<header>([^<"/]+)/[^<]*</header>', text)
            for folder in found:
                if folder in ALLOWED and folder not in allowed:
                    wrong.append(f'{path.relative_to(root)}: includes {folder}/, above {layer}/')
            relative = path.relative_to(root).as_posix()
            for room, apart in ROOMS_APART.items():
                if not relative.startswith(room + '/'):
                    continue
                for included in INCLUDE_PATH.findall(text):
                    for other in apart:
                        if included.startswith(other + '/'):
                            wrong.append(f'{relative}: includes {included}, from {room}/ into {other}/')
    for line in wrong:
        print(line, file=sys.stderr)
    if wrong:
        print(f'check-layers: {len(wrong)} include(s) point up the layers (docs/ARCHITECTURE.md)', file=sys.stderr)
        return 1
    print('check-layers: every include points down the layers')
    return 0


if __name__ == '__main__':
    sys.exit(main())
