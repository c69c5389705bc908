#!/usr/bin/env python3
"""The connect wire computed apart from the program, with Python's cryptography package:
reads one JSON request on standard input and prints one JSON answer. The labels are
written here again on purpose, so that a change of the program's labels fails the tests
that compare the two."""
import base64
import hashlib
import json
import sys

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey, Ed25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

LABELS = {
    "connect-id": b"vimbrel-connect-id:",
    "connect-key": b"vimbrel-connect-key:",
    "register": b"vimbrel-connect-register-v1:",
    "forget": b"vimbrel-connect-forget-v1:",
    "share-id": b"vimbrel-share-id:",
    "share-key": b"vimbrel-share-key:",
}


def b64(data):
    return base64.b64encode(data).decode()


def public_of(seed):
    key = Ed25519PrivateKey.from_private_bytes(seed)
    return key.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)


def verifies(pub, message, sig):
    try:
        Ed25519PublicKey.from_public_bytes(pub).verify(sig, message)
        return True
    except InvalidSignature:
        return False


def derive(code):
    c = code.encode()
    return {
        "recordId": hashlib.sha256(LABELS["connect-id"] + c).hexdigest(),
        "recordKey": hashlib.sha256(LABELS["connect-key"] + c).hexdigest(),
        "ticketId": hashlib.sha256(LABELS["share-id"] + c).hexdigest(),
        "ticketKey": hashlib.sha256(LABELS["share-key"] + c).hexdigest(),
    }


def check_register(req):
    """Opens and checks a register body the program made for a code, a seed and a text."""
    seed = bytes.fromhex(req["seed"])
    body = req["body"]
    d = derive(req["code"])
    id_ = d["ticketId"] if req.get("ticket") else d["recordId"]
    key = bytes.fromhex(d["ticketKey"] if req.get("ticket") else d["recordKey"])
    box = base64.b64decode(body["box"], validate=True)
    iv = base64.b64decode(body["iv"], validate=True)
    pub = base64.b64decode(body["pub"], validate=True)
    sig = base64.b64decode(body["sig"], validate=True)
    text = LABELS["register"] + id_.encode() + b"|" + str(body["ts"]).encode() + b"|" + hashlib.sha256(box).hexdigest().encode()
    return {
        "idMatches": body["id"] == id_,
        "pubMatches": pub == public_of(seed),
        "signatureVerifies": verifies(pub, text, sig),
        "opened": AESGCM(key).decrypt(iv, box, None).decode(),
        "sameBox": AESGCM(key).encrypt(iv, req["plain"].encode(), None) == box,
    }


def check_forget(req):
    seed = bytes.fromhex(req["seed"])
    body = req["body"]
    text = LABELS["forget"] + body["id"].encode() + b"|" + str(body["ts"]).encode()
    sig = base64.b64decode(body["sig"], validate=True)
    expected = Ed25519PrivateKey.from_private_bytes(seed).sign(text)
    return {"signatureVerifies": verifies(public_of(seed), text, sig), "sameSignature": sig == expected}


def seal(req):
    """A record as a server would register it, made here, for the program to open."""
    seed = bytes.fromhex(req["seed"])
    d = derive(req["code"])
    iv = bytes.fromhex(req["nonce"])
    box = AESGCM(bytes.fromhex(d["recordKey"])).encrypt(iv, req["plain"].encode(), None)
    return {"box": b64(box), "iv": b64(iv), "pub": b64(public_of(seed))}


def main():
    req = json.load(sys.stdin)
    kind = req["kind"]
    if kind == "derive":
        out = derive(req["code"])
    elif kind == "register":
        out = check_register(req)
    elif kind == "forget":
        out = check_forget(req)
    elif kind == "seal":
        out = seal(req)
    else:
        raise SystemExit("unknown kind " + kind)
    json.dump(out, sys.stdout, sort_keys=True)


main()
