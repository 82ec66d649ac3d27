#!/usr/bin/env python3
"""Reads tarnwick-sim's outputs with strict parsers: each file must be UTF-8
and parse as what it is.

Usage: check_outputs.py KIND FILE [KIND FILE ...], KIND one of text (UTF-8
without control characters but tab and line feed), jsonl (one JSON value a
line) and html (the report: the page parses, and its data is one JSON
document). Exit status 1 names the first file that fails and why.
"""
import html.parser
import json
import sys


class Page(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.in_data = False
        self.data = None
        self.title = None
        self.in_title = False

    def handle_starttag(self, tag, attrs):
        if tag == "script" and ("id", "data") in attrs:
            self.in_data = True
            self.data = ""
        self.in_title = tag == "title"

    def handle_endtag(self, tag):
        if tag == "script":
            self.in_data = False
        self.in_title = False

    def handle_data(self, data):
        if self.in_data:
            self.data += data
        if self.in_title:
            self.title = data


def check(kind, path):
    with open(path, "rb") as f:
        text = f.read().decode("utf-8", errors="strict")
    if kind == "text":
        bad = [c for c in text if (ord(c) < 0x20 and c not in "\t\n") or 0x7F <= ord(c) <= 0x9F]
        if bad:
            raise ValueError(f"control character {ord(bad[0]):#x}")
    elif kind == "jsonl":
        for number, line in enumerate(text.splitlines(), 1):
            try:
                json.loads(line)
            except ValueError as e:
                raise ValueError(f"line {number}: {e}") from e
    elif kind == "html":
        page = Page()
        page.feed(text)
        page.close()
        if page.data is None:
            raise ValueError("no data script")
        data = json.loads(page.data)
        print("title:", page.title)
        print("data title:", data["title"])
    else:
        raise ValueError(f"unknown kind {kind}")


def main() -> int:
    args = sys.argv[1:]
    for kind, path in zip(args[::2], args[1::2]):
        try:
            check(kind, path)
        except ValueError as e:
            print(f"{path}: {e}")
            return 1
    print("well-formed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
