#!/usr/bin/env python3
"""Reads one DNS message (hex on the command line) with dnspython and prints what it holds as JSON, or
{"error": ...} when dnspython refuses it. The tests compare the program's reading and rewriting with this."""
import json
import sys

import dns.message
import dns.rdatatype


def main():
    wire = bytes.fromhex(sys.argv[1])
    try:
        m = dns.message.from_wire(wire)
    except Exception as e:  # any refusal is an answer for the tests
        print(json.dumps({"error": type(e).__name__}))
        return
    out = {
        "id": m.id,
        "qr": bool(m.flags & 0x8000),
        "rcode": m.rcode(),
        "flags": m.flags,
        "question": [{"name": q.name.to_text(omit_final_dot=True), "type": q.rdtype} for q in m.question],
        "answer": [],
        "authority": sum(len(r) for r in m.authority),
        "additional": sum(len(r) for r in m.additional),
    }
    for rrset in m.answer:
        for rd in rrset:
            out["answer"].append({"name": rrset.name.to_text(omit_final_dot=True), "type": rrset.rdtype,
                                  "ttl": rrset.ttl, "data": rd.to_text()})
    print(json.dumps(out))


if __name__ == "__main__":
    main()
