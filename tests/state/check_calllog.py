#!/usr/bin/env python3
"""Reads a call log file with plistlib, independently of the client, checks the keyed
archive layout and prints one line per record: phone TAB time (or <absent>). With --cost
a third column holds the optional "_cost" (<none> when the record has no such key); without
it the script reads only the two keys every version of the file has."""
import plistlib
import sys


def main(path, with_cost=False):
    with open(path, "rb") as f:
        data = f.read()
    if not data.startswith(b"bplist00"):
        sys.exit("not a binary property list")
    archive = plistlib.loads(data, fmt=plistlib.FMT_BINARY)
    assert archive["$archiver"] == "NSKeyedArchiver", archive["$archiver"]
    assert archive["$version"] == 100000, archive["$version"]
    objects = archive["$objects"]
    assert objects[0] == "$null"
    root = objects[archive["$top"]["root"].data]

    def klass(obj):
        return objects[obj["$class"].data]

    array_class = klass(root)
    assert array_class["$classname"] == "NSMutableArray", array_class
    assert "NSArray" in array_class["$classes"]
    out = []
    for ref in root["NS.objects"]:
        assert isinstance(ref, plistlib.UID)
        record = objects[ref.data]
        cls = klass(record)
        assert cls["$classname"] == "CallRecord", cls
        assert cls["$classes"][0] == "CallRecord"
        fields = []
        for key in ("_phone", "_time"):
            uid = record[key]
            assert isinstance(uid, plistlib.UID)
            fields.append("<absent>" if uid.data == 0 else objects[uid.data])
        if with_cost:
            uid = record.get("_cost")
            if uid is None:
                fields.append("<none>")
            else:
                assert isinstance(uid, plistlib.UID)
                fields.append("<absent>" if uid.data == 0 else objects[uid.data])
        out.append("\t".join(fields))
    sys.stdout.write("".join(line + "\n" for line in out))


if __name__ == "__main__":
    main(sys.argv[1], "--cost" in sys.argv[2:])
