#include "common/label/gs1_128.h"

#include "common/label/label_error.h"

#include <zint.h>

#include <cstring>
#include <memory>

namespace tarnvik::label {

namespace {

struct SymbolFree {
    void operator()(zint_symbol* symbol) const { ZBarcode_Delete(symbol); }
};

// Lengths of the fixed-length elements a label uses; any other AI must come last.
int fixed_length(const std::string& ai) {
    if (ai == "01") return 14;
    if (ai == "3103" || ai == "11" || ai == "13" || ai == "15" || ai == "17") return 6;
    return -1;
}

// "(01)…(10)…" to the library's own "[01]…[10]…", whose brackets cannot occur in GS1 data.
std::string square_brackets(const std::string& text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '(') throw LabelError("the GS1 data " + text + " does not start an element with (");
        const std::size_t close = text.find(')', i);
        if (close == std::string::npos) throw LabelError("the GS1 data " + text + " has an unclosed (");
        const std::string ai = text.substr(i + 1, close - i - 1);
        const int length = fixed_length(ai);
        const std::size_t value_end = length < 0 ? text.size() : close + 1 + static_cast<std::size_t>(length);
        if (value_end > text.size()) throw LabelError("the GS1 data " + text + " ends inside (" + ai + ")");
        out += "[" + ai + "]" + text.substr(close + 1, value_end - close - 1);
        i = value_end;
    }
    return out;
}

Gs1_128 encode_square_bracketed(const std::string& data, const std::string& shown) {
    std::unique_ptr<zint_symbol, SymbolFree> symbol(ZBarcode_Create());
    if (!symbol) throw LabelError("the barcode library is out of memory");
    symbol->symbology = BARCODE_GS1_128;
    symbol->input_mode = GS1_MODE;
    // The GS1 check only warns by default (a bad check digit, month 13); such data is refused.
    symbol->warn_level = WARN_FAIL_ALL;
    const int status =
        ZBarcode_Encode(symbol.get(), reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    if (status >= ZINT_ERROR) {
        throw LabelError("the GS1-128 barcode of " + shown + " cannot be made: " + symbol->errtxt);
    }
    Gs1_128 code;
    code.modules.resize(static_cast<std::size_t>(symbol->width));
    for (int x = 0; x < symbol->width; ++x) {
        // Row 0 of the symbol, one bit a module, the lowest bit first.
        code.modules[static_cast<std::size_t>(x)] = (symbol->encoded_data[0][x >> 3] >> (x & 7)) & 1;
    }
    return code;
}

}  // namespace

Gs1_128 encode_gs1_128(const std::string& element_string) {
    return encode_square_bracketed(square_brackets(element_string), element_string);
}

Gs1_128 encode_gs1_128(const std::vector<Gs1Element>& elements) {
    std::string data;
    std::string shown;
    for (const Gs1Element& element : elements) {
        data += "[" + element.ai + "]" + element.value;
        shown += "(" + element.ai + ")" + element.value;
    }
    return encode_square_bracketed(data, shown);
}

}  // namespace tarnvik::label
