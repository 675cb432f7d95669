"""Prints the slots with a token of a PKCS#11 module, as PyKCS11 reads them.

usage: p11slots.py MODULE

One block per slot, in the module's order: a line "slot", then "name=value"
lines with the fields at their full width and the flags in decimal.
"""
import sys

import PyKCS11


def text(value):
    return value if isinstance(value, str) else bytes(value).decode()


def main(module):
    lib = PyKCS11.PyKCS11Lib()
    lib.load(module)
    for slot in lib.getSlotList(tokenPresent=True):
        info = lib.getSlotInfo(slot)
        token = lib.getTokenInfo(slot)
        print("slot")
        print(f"description={text(info.slotDescription)}")
        print(f"manufacturer={text(info.manufacturerID)}")
        print(f"slotflags={info.flags}")
        print(f"label={text(token.label)}")
        print(f"tokenmanufacturer={text(token.manufacturerID)}")
        print(f"model={text(token.model)}")
        print(f"serial={text(token.serialNumber)}")
        print(f"tokenflags={token.flags}")


if __name__ == "__main__":
    sys.stdout.reconfigure(encoding="utf-8")
    main(sys.argv[1])
