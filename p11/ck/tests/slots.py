"""Reads the slots and tokens of a PKCS#11 module through PyKCS11 and prints them.

usage: slots.py MODULE
"""
import sys

import PyKCS11


def text(value):
    return value.strip() if isinstance(value, str) else bytes(value).decode().strip()


def main(module):
    lib = PyKCS11.PyKCS11Lib()
    lib.load(module)
    every = lib.getSlotList(tokenPresent=False)
    with_token = lib.getSlotList(tokenPresent=True)
    print("slots", " ".join(str(slot) for slot in every))
    print("tokens", " ".join(str(slot) for slot in with_token))
    for slot in every:
        info = lib.getSlotInfo(slot)
        flags = " ".join(sorted(info.flags2text()))
        print(f"slot {slot} [{text(info.slotDescription)}] [{text(info.manufacturerID)}] {flags}")
        if slot in with_token:
            token = lib.getTokenInfo(slot)
            print(f"token {slot} [{text(token.label)}] [{text(token.manufacturerID)}] "
                  f"[{text(token.model)}] [{text(token.serialNumber)}]")
        else:
            try:
                lib.getTokenInfo(slot)
                print(f"token {slot} unexpected")
            except PyKCS11.PyKCS11Error as error:
                print(f"token {slot} {PyKCS11.CKR[error.value]}")
    try:
        lib.openSession(every[0] if every else 1)
        print("session opened")
    except PyKCS11.PyKCS11Error as error:
        print("session", PyKCS11.CKR[error.value])


if __name__ == "__main__":
    main(sys.argv[1])
