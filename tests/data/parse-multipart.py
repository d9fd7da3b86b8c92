#!/usr/bin/env python3
# Reads a multipart/form-data body on stdin with Python's own MIME parser and prints what it
# found as JSON: the parser's complaints ("defects") and every part with its bytes in base64.
# Usage: parse-multipart.py '<Content-Type header value>' < body
import base64
import email.parser
import email.policy
import json
import sys

content_type = sys.argv[1]
body = sys.stdin.buffer.read()
message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
    b"Content-Type: " + content_type.encode("ascii") + b"\r\n\r\n" + body)

parts = []
defects = [type(d).__name__ for d in message.defects]
for part in message.iter_parts():
    defects += [type(d).__name__ for d in part.defects]
    parts.append({
        "name": part.get_param("name", header="content-disposition"),
        "filename": part.get_filename(),
        "content_type": part.get_content_type() if part.get("Content-Type") else None,
        "data": base64.b64encode(part.get_payload(decode=True)).decode("ascii"),
    })
json.dump({"multipart": message.is_multipart(), "defects": defects, "parts": parts}, sys.stdout)
