#!/usr/bin/env python3
"""Calls entries of an installation's diagnostic libraries as vrlDiag calls
them, and prints each report between a line "== LIBRARY ENTRY" and a line
"== end".

  diag-entries.py LIBDIR CALL...

LIBDIR is the installation's <prefix>/lib/videvov; a CALL is LIBRARY:ENTRY,
or LIBRARY:ENTRY:INPUT for an entry that takes the reader name. The card
provider's PIN prompt (the provider in <root>/lib, as CryptoAPI loads it) is
answered with VIDEVOV_DIAG_PIN; the number of prompts is printed last as
"prompts: N". Reports of the narrowing libraries (one byte a unit) are read
as Latin-1, the others as UTF-16.
"""
import ctypes
import os
import struct
import sys

NARROWING = {"vrlCkDiag", "vrlCspDiag"}


def main():
    libdir, calls = sys.argv[1], sys.argv[2:]
    # A BSTR is the suite's: malloc'ed, its byte length in the 4 bytes before its text.
    libc = ctypes.CDLL(None)
    libc.free.argtypes = [ctypes.c_void_p]

    prompts = 0
    pin = os.environ.get("VIDEVOV_DIAG_PIN", "").encode()
    PROMPT = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p,
                              ctypes.POINTER(ctypes.c_uint32))

    def answer(_context, _reader, buffer, length):
        nonlocal prompts
        prompts += 1
        if not pin or length[0] < len(pin):
            return 0
        ctypes.memmove(buffer, pin, len(pin))
        length[0] = len(pin)
        return 1

    hook = PROMPT(answer)
    root = os.environ.get("VIDEVOV_ROOT", "/var/lib/videvov")
    provider = ctypes.CDLL(os.path.join(root, "lib", "libvrlCsp.so"))
    provider.CardCspSetPinPrompt.argtypes = [PROMPT, ctypes.c_void_p]
    provider.CardCspSetPinPrompt(hook, None)

    for call in calls:
        library, entry, *given = call.split(":", 2)
        module = ctypes.CDLL(os.path.join(libdir, "lib%s.so" % library))
        function = getattr(module, entry)
        result = ctypes.c_void_p()
        length = ctypes.c_uint()
        if given:
            wide = given[0].encode("utf-16-le")
            block = ctypes.create_string_buffer(struct.pack("<I", len(wide)) + wide + b"\0\0")
            function.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p]
            function(ctypes.byref(result), ctypes.byref(length), ctypes.addressof(block) + 4)
        else:
            function.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
            function(ctypes.byref(result), ctypes.byref(length))
        units = ctypes.string_at(result.value, 2 * length.value).decode("utf-16-le") if result.value else ""
        if library in NARROWING:
            units = units.encode("latin-1", "replace").decode("utf-8", "replace")
        if result.value:
            libc.free(result.value - 4)
        print("== %s %s" % (library, entry))
        print(units.rstrip("\n"))
        print("== end")
    print("prompts: %d" % prompts)
    provider.CardCspSetPinPrompt(PROMPT(), None)


if __name__ == "__main__":
    main()
