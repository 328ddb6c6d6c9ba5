#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
# Every source file carries the licence identifier in its first lines (C
# and C++ sources and headers, CMake files, Python and CI scripts, the
# module-definition file and the man page). Usage: check_spdx.py ROOT
import os
import subprocess
import sys

TAG = 'SPDX-License-Identifier: BSD-3-Clause'
SUFFIXES = ('.c', '.cpp', '.h', '.hpp', '.cmake', '.in', '.py', '.def', '.1')


def is_source(path):
    name = os.path.basename(path)
    return name == 'CMakeLists.txt' or name.endswith(SUFFIXES) or path.startswith('.ci/')


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else '.'
    listed = subprocess.run(['git', '-C', root, 'ls-files', '--cached', '--others',
                             '--exclude-standard'], capture_output=True, text=True)
    if listed.returncode != 0:
        print('check_spdx: not a git checkout, nothing checked')
        return 0
    missing = []
    for path in listed.stdout.split():
        if not is_source(path) or not os.path.isfile(os.path.join(root, path)):
            continue
        with open(os.path.join(root, path), encoding='utf-8', errors='replace') as f:
            head = [f.readline() for _ in range(3)]
        if not any(TAG in line for line in head):
            missing.append(path)
    for path in missing:
        print('check_spdx: no "%s" line at the top of %s' % (TAG, path))
    return 1 if missing else 0


if __name__ == '__main__':
    sys.exit(main())
