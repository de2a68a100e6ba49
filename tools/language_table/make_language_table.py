#!/usr/bin/env python3
"""Writes resources/ISO-639-2_utf-8.txt from Debian's iso-codes package.

One language a line: alpha3b|alpha3t|alpha2|English name|French name. Run by
hand after an update of iso-codes; the output is committed.
"""
import gettext
import json
import pathlib
import sys

SOURCE = pathlib.Path("/usr/share/iso-codes/json/iso_639-2.json")


def main(target: pathlib.Path) -> None:
    french = gettext.translation("iso_639-2", localedir="/usr/share/locale", languages=["fr"])
    lines = []
    for entry in json.loads(SOURCE.read_text(encoding="utf-8"))["639-2"]:
        terminology = entry["alpha_3"]
        bibliographic = entry.get("bibliographic", terminology)
        alpha3t = terminology if bibliographic != terminology else ""
        name = entry["name"]
        fields = [bibliographic, alpha3t, entry.get("alpha_2", ""), name, french.gettext(name)]
        if any("|" in field or "\n" in field for field in fields):
            sys.exit(f"field with a separator in {bibliographic}")
        lines.append("|".join(fields))
    target.write_text("\n".join(lines) + "\n", encoding="utf-8")


if __name__ == "__main__":
    root = pathlib.Path(__file__).resolve().parents[2]
    main(root / "resources" / "ISO-639-2_utf-8.txt")
