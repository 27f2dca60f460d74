#!/usr/bin/python3
# Opens a share as a browser would: the key from the link's fragment, the
# blob as the service stores it. Prints the plaintext.
#   open_share.py LINK BLOB_BASE64
import base64
import sys

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

link, blob_text = sys.argv[1], sys.argv[2]
fragment = link.split("#", 1)[1]
key_text = fragment.rsplit(".", 1)[1]
key = base64.urlsafe_b64decode(key_text + "=" * (-len(key_text) % 4))
blob = base64.b64decode(blob_text, validate=True)
nonce, sealed = blob[:12], blob[12:]
sys.stdout.buffer.write(AESGCM(key).decrypt(nonce, sealed, None))
