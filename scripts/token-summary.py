#!/usr/bin/python3
"""Prints what a PKCS#11 module reports of its slots and tokens.

    token-summary.py MODULE

Every field comes from the module through PyKCS11 (Debian's python3-pykcs11,
so this runs with the system interpreter).
"""
import sys

import PyKCS11


def text(value):
    return value.strip() if isinstance(value, str) else str(value)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: token-summary.py MODULE")
    library = PyKCS11.PyKCS11Lib()
    library.load(sys.argv[1])
    slots = library.getSlotList(tokenPresent=False)
    if not slots:
        print("No slot.")
    for index, slot in enumerate(slots):
        if index:
            print()
        slot_info = library.getSlotInfo(slot)
        print(f"Slot {slot}: {text(slot_info.slotDescription)}")
        print(f"  flags:        {', '.join(slot_info.flags2text())}")
        # A slot holds a token only for a card the module recognises; the
        # token's answer tells an empty reader from a card of another kind.
        try:
            token = library.getTokenInfo(slot)
        except PyKCS11.PyKCS11Error as error:
            if error.value == PyKCS11.CKR_TOKEN_NOT_PRESENT:
                print("  no card")
            elif error.value == PyKCS11.CKR_TOKEN_NOT_RECOGNIZED:
                print("  a card the module does not recognise")
            else:
                print(f"  the card cannot be read ({PyKCS11.CKR.get(error.value, error.value)})")
            continue
        print(f"  token label:  {text(token.label)}")
        print(f"  manufacturer: {text(token.manufacturerID)}")
        print(f"  model:        {text(token.model)}")
        print(f"  serial:       {text(token.serialNumber)}")
        print(f"  flags:        {', '.join(token.flags2text())}")


if __name__ == "__main__":
    main()
