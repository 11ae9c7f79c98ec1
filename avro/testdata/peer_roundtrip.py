"""The independent side of the encoding's differential test.

Reads a JSON file {"schema": text, "cases": [{"bytes": hex, "datum": description}]}, where a
description is the datum in JSON with floats and doubles as their IEEE bit patterns and bytes
as hex. For each case it decodes the given bytes with the reference implementation and checks
that they give the described datum and nothing is left over, then encodes the described datum
itself (maps with their keys in sorted order), and once more in the standard's blocked form
(every array and map as blocks of at most two items, each with a negative count and its size
in bytes), which it reads back itself. Writes {"results": [{"ok": bool, "error": text,
"bytes": hex, "blocked": hex}]}.
"""

import io
import json
import struct
import sys

import avro.io
import avro.schema


def to_datum(schema, desc):
    kind = schema.type
    if kind == "union":
        if desc is None:
            return None
        return to_datum(next(s for s in schema.schemas if s.type != "null"), desc)
    if kind == "record":
        return {f.name: to_datum(f.type, desc[f.name]) for f in schema.fields}
    if kind == "array":
        return [to_datum(schema.items, d) for d in desc]
    if kind == "map":
        return {k: to_datum(schema.values, desc[k]) for k in sorted(desc)}
    if kind == "float":
        return struct.unpack("<f", struct.pack("<I", desc))[0]
    if kind == "double":
        return struct.unpack("<d", struct.pack("<Q", desc))[0]
    if kind == "bytes":
        return bytes.fromhex(desc)
    return desc


def to_desc(schema, datum):
    kind = schema.type
    if kind == "union":
        if datum is None:
            return None
        return to_desc(next(s for s in schema.schemas if s.type != "null"), datum)
    if kind == "record":
        return {f.name: to_desc(f.type, datum[f.name]) for f in schema.fields}
    if kind == "array":
        return [to_desc(schema.items, d) for d in datum]
    if kind == "map":
        return {k: to_desc(schema.values, v) for k, v in datum.items()}
    if kind == "float":
        return struct.unpack("<I", struct.pack("<f", datum))[0]
    if kind == "double":
        return struct.unpack("<Q", struct.pack("<d", datum))[0]
    if kind == "bytes":
        return datum.hex()
    return datum


class BlockedDatumWriter(avro.io.DatumWriter):
    """Writes arrays and maps as sized blocks, the form a writer that buffers blocks uses."""

    BLOCK_ITEMS = 2

    def _write_blocks(self, items, write_item, encoder):
        for start in range(0, len(items), self.BLOCK_ITEMS):
            block = items[start:start + self.BLOCK_ITEMS]
            buffer = io.BytesIO()
            block_encoder = avro.io.BinaryEncoder(buffer)
            for item in block:
                write_item(item, block_encoder)
            encoder.write_long(-len(block))
            encoder.write_long(len(buffer.getvalue()))
            encoder.write(buffer.getvalue())
        encoder.write_long(0)

    def write_array(self, writers_schema, datum, encoder):
        self._write_blocks(
            list(datum), lambda item, e: self.write_data(writers_schema.items, item, e), encoder)

    def write_map(self, writers_schema, datum, encoder):
        def write_entry(entry, e):
            e.write_utf8(entry[0])
            self.write_data(writers_schema.values, entry[1], e)

        self._write_blocks(list(datum.items()), write_entry, encoder)


def main(in_path, out_path):
    with open(in_path, encoding="utf-8") as f:
        request = json.load(f)
    schema = avro.schema.parse(request["schema"])
    reader = avro.io.DatumReader(schema)
    writer = avro.io.DatumWriter(schema)
    blocked_writer = BlockedDatumWriter(schema)
    results = []
    for case in request["cases"]:
        result = {"ok": True, "error": "", "bytes": "", "blocked": ""}
        ours = bytes.fromhex(case["bytes"])
        stream = io.BytesIO(ours)
        try:
            decoded = reader.read(avro.io.BinaryDecoder(stream))
            if stream.tell() != len(ours):
                result.update(ok=False, error="bytes left after the datum")
            elif to_desc(schema, decoded) != case["datum"]:
                result.update(ok=False, error="decoded %r" % (to_desc(schema, decoded),))
        except Exception as e:  # Any refusal of our bytes is a failed case.
            result.update(ok=False, error="decoding: %r" % (e,))
        out = io.BytesIO()
        writer.write(to_datum(schema, case["datum"]), avro.io.BinaryEncoder(out))
        result["bytes"] = out.getvalue().hex()
        blocked = io.BytesIO()
        blocked_writer.write(to_datum(schema, case["datum"]), avro.io.BinaryEncoder(blocked))
        result["blocked"] = blocked.getvalue().hex()
        blocked.seek(0)
        if to_desc(schema, reader.read(avro.io.BinaryDecoder(blocked))) != case["datum"]:
            result.update(ok=False, error="blocked form does not read back")
        results.append(result)
    with open(out_path, "w", encoding="utf-8") as f:
        json.dump({"results": results}, f)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
