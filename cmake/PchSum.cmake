# cmake -DPCH=<precompiled header> -P PchSum.cmake
# Writes <header>.sum, the header's checksum, which ccache hashes in place of
# the header itself.
file(SHA256 "${PCH}" sum)
file(WRITE "${PCH}.sum" "${sum}\n")
