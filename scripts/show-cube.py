#!/usr/bin/env python3
"""Prints a cube data file as a table a person can read: show-cube.py FILE [MAX_ROWS]."""
import sys
import xml.etree.ElementTree as ET


def main() -> int:
    path = sys.argv[1]
    limit = int(sys.argv[2]) if len(sys.argv) > 2 else 15
    root = ET.parse(path).getroot()
    fields = [(f.get("attrname"), f.get("fieldtype")) for f in root.iter("FIELD")]
    rows = list(root.iter("ROW"))
    names = [name for name, _ in fields]
    table = [[row.get(name, "") for name in names] for row in rows[:limit]]
    widths = [max([len(n)] + [len(r[i]) for r in table]) for i, n in enumerate(names)]
    print(f"{path}: {len(names)} columns, {len(rows)} rows")
    print("  ".join(n.ljust(w) for n, w in zip(names, widths)))
    print("  ".join("-" * w for w in widths))
    for r in table:
        print("  ".join(v.ljust(w) for v, w in zip(r, widths)))
    if len(rows) > limit:
        print(f"... {len(rows) - limit} more rows")
    return 0


if __name__ == "__main__":
    sys.exit(main())
