"""The independent reader of our telemetry records.

Usage: decode_records.py SCHEMA_FILE REQUEST_FILE REPLY_FILE. The request is JSON
{"records": [hex, ...]}, each record in header form: a zero byte, the schema identifier as a
4-byte big-endian number, then one encoded datum. Each is decoded with the reference
implementation and the schema file; the reply is {"records": [{"schema_id": n, "datum": d}]}.
Bytes left after a datum, or a first byte other than zero, fail the run.
"""

import io
import json
import struct
import sys

import avro.io
import avro.schema


def main():
    schema_path, request_path, reply_path = sys.argv[1:4]
    with open(schema_path) as f:
        schema = avro.schema.parse(f.read())
    with open(request_path) as f:
        request = json.load(f)
    reader = avro.io.DatumReader(schema)
    results = []
    for text in request["records"]:
        data = bytes.fromhex(text)
        if len(data) < 5 or data[0] != 0:
            sys.exit("record without header: " + text[:20])
        (schema_id,) = struct.unpack(">i", data[1:5])
        body = io.BytesIO(data[5:])
        datum = reader.read(avro.io.BinaryDecoder(body))
        if body.tell() != len(data) - 5:
            sys.exit("bytes left after the datum")
        results.append({"schema_id": schema_id, "datum": datum})
    with open(reply_path, "w") as f:
        json.dump({"records": results}, f)


if __name__ == "__main__":
    main()
