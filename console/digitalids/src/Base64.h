// The console's base64 codec: the standard alphabet and "=" padding.
#pragma once

#include <string>

// Builds the decode table; safe to call more than once.
void InitBase64DecodeTable();

// The codec's working state: for encoding the output, the characters of the
// current line and the line length (0: no line breaks); for decoding the
// input text and the read position.
class CBase64Buffer {
public:
    explicit CBase64Buffer(unsigned int lineLength = 0) : m_lineLength(lineLength) {}
    explicit CBase64Buffer(std::string text) : m_text(std::move(text)) {}

    // Encoding: one character, with CR LF after every full line.
    void Emit(char symbol);
    // The output, followed by CR LF when lines are broken.
    std::string Finish();

    // Decoding: the next symbol's value (0..64), or 253 at the end of the
    // decoding (end of text, "=", or a character outside the alphabet).
    unsigned int NextSymbol();

private:
    std::string m_text;
    unsigned int m_counter = 0;
    unsigned int m_lineLength = 0;
};

std::string Base64Encode(const std::string& bytes, unsigned int lineLength);
std::string Base64Decode(const std::string& text);
