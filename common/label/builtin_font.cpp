/*
 * Builds the 11-row bitmaps of the built-in face at compile time and hands them out by code point.
 * The ASCII drawings are painted from text rows into one table first. Each accented letter then
 * copies its base letter's bitmap and ORs a two-row mark on top. The mark goes above the cap line
 * for capitals, into the empty rows above the x-height for small letters, or under the baseline
 * for the cedilla. builtin_glyph reads that constant table and falls back to a box for code points
 * it lacks.
 */
#include "common/label/builtin_font.h"

#include <string_view>

namespace tarnvik::label {

namespace {

// Seven rows from the cap line down to the baseline, optionally two more below it.
struct Drawing {
    char32_t code_point;
    // Groups of five '#' or '.' separated by single spaces. There are seven groups, or nine for
    // shapes that reach below the baseline such as ',', 'g', 'p' and '_'.
    std::string_view rows;
};

// Each entry's code point is below 256, because build_table uses it directly as an index into
// 256-entry arrays. Painted at kCapRow, a drawing's seven groups fill rows 2 to 8 and its two
// extra groups fill rows 9 and 10.
constexpr Drawing kAscii[] = {
    {U' ', "..... ..... ..... ..... ..... ..... ....."},
    {U'!', "..#.. ..#.. ..#.. ..#.. ..#.. ..... ..#.."},
    {U'"', ".#.#. .#.#. ..... ..... ..... ..... ....."},
    {U'#', ".#.#. .#.#. ##### .#.#. ##### .#.#. .#.#."},
    {U'$', "..#.. .#### #.#.. .###. ..#.# ####. ..#.."},
    {U'%', "##... ##..# ...#. ..#.. .#... #..## ...##"},
    {U'&', ".##.. #..#. #.#.. .#... #.#.# #..#. .##.#"},
    {U'\'', "..#.. ..#.. ..... ..... ..... ..... ....."},
    {U'(', "...#. ..#.. .#... .#... .#... ..#.. ...#."},
    {U')', ".#... ..#.. ...#. ...#. ...#. ..#.. .#..."},
    {U'*', "..... ..#.. #.#.# .###. #.#.# ..#.. ....."},
    {U'+', "..... ..#.. ..#.. ##### ..#.. ..#.. ....."},
    {U',', "..... ..... ..... ..... ..... ..#.. ..#.. .#... ....."},
    {U'-', "..... ..... ..... ##### ..... ..... ....."},
    {U'.', "..... ..... ..... ..... ..... ..... ..#.."},
    {U'/', "....# ....# ...#. ..#.. .#... #.... #...."},
    {U'0', ".###. #...# #..## #.#.# ##..# #...# .###."},
    {U'1', "..#.. .##.. ..#.. ..#.. ..#.. ..#.. .###."},
    {U'2', ".###. #...# ....# ...#. ..#.. .#... #####"},
    {U'3', "##### ...#. ..#.. ...#. ....# #...# .###."},
    {U'4', "...#. ..##. .#.#. #..#. ##### ...#. ...#."},
    {U'5', "##### #.... ####. ....# ....# #...# .###."},
    {U'6', "..##. .#... #.... ####. #...# #...# .###."},
    {U'7', "##### ....# ...#. ..#.. .#... .#... .#..."},
    {U'8', ".###. #...# #...# .###. #...# #...# .###."},
    {U'9', ".###. #...# #...# .#### ....# ...#. .##.."},
    {U':', "..... ..... ..#.. ..... ..... ..#.. ....."},
    {U';', "..... ..... ..#.. ..... ..... ..#.. ..#.. .#... ....."},
    {U'<', "...#. ..#.. .#... #.... .#... ..#.. ...#."},
    {U'=', "..... ..... ##### ..... ##### ..... ....."},
    {U'>', ".#... ..#.. ...#. ....# ...#. ..#.. .#..."},
    {U'?', ".###. #...# ....# ...#. ..#.. ..... ..#.."},
    {U'@', ".###. #...# ....# .##.# #.#.# #.#.# .###."},
    {U'A', ".###. #...# #...# ##### #...# #...# #...#"},
    {U'B', "####. #...# #...# ####. #...# #...# ####."},
    {U'C', ".###. #...# #.... #.... #.... #...# .###."},
    {U'D', "###.. #..#. #...# #...# #...# #..#. ###.."},
    {U'E', "##### #.... #.... ####. #.... #.... #####"},
    {U'F', "##### #.... #.... ####. #.... #.... #...."},
    {U'G', ".###. #...# #.... #.### #...# #...# .####"},
    {U'H', "#...# #...# #...# ##### #...# #...# #...#"},
    {U'I', ".###. ..#.. ..#.. ..#.. ..#.. ..#.. .###."},
    {U'J', "..### ...#. ...#. ...#. ...#. #..#. .##.."},
    {U'K', "#...# #..#. #.#.. ##... #.#.. #..#. #...#"},
    {U'L', "#.... #.... #.... #.... #.... #.... #####"},
    {U'M', "#...# ##.## #.#.# #.#.# #...# #...# #...#"},
    {U'N', "#...# #...# ##..# #.#.# #..## #...# #...#"},
    {U'O', ".###. #...# #...# #...# #...# #...# .###."},
    {U'P', "####. #...# #...# ####. #.... #.... #...."},
    {U'Q', ".###. #...# #...# #...# #.#.# #..#. .##.#"},
    {U'R', "####. #...# #...# ####. #.#.. #..#. #...#"},
    {U'S', ".#### #.... #.... .###. ....# ....# ####."},
    {U'T', "##### ..#.. ..#.. ..#.. ..#.. ..#.. ..#.."},
    {U'U', "#...# #...# #...# #...# #...# #...# .###."},
    {U'V', "#...# #...# #...# #...# #...# .#.#. ..#.."},
    {U'W', "#...# #...# #...# #.#.# #.#.# #.#.# .#.#."},
    {U'X', "#...# #...# .#.#. ..#.. .#.#. #...# #...#"},
    {U'Y', "#...# #...# .#.#. ..#.. ..#.. ..#.. ..#.."},
    {U'Z', "##### ....# ...#. ..#.. .#... #.... #####"},
    {U'[', ".###. .#... .#... .#... .#... .#... .###."},
    {U'\\', "#.... #.... .#... ..#.. ...#. ....# ....#"},
    {U']', ".###. ...#. ...#. ...#. ...#. ...#. .###."},
    {U'^', "..#.. .#.#. #...# ..... ..... ..... ....."},
    {U'_', "..... ..... ..... ..... ..... ..... ..... ##### ....."},
    {U'`', ".#... ..#.. ..... ..... ..... ..... ....."},
    {U'a', "..... ..... .###. ....# .#### #...# .####"},
    {U'b', "#.... #.... #.##. ##..# #...# #...# ####."},
    {U'c', "..... ..... .###. #.... #.... #...# .###."},
    {U'd', "....# ....# .##.# #..## #...# #...# .####"},
    {U'e', "..... ..... .###. #...# ##### #.... .###."},
    {U'f', "..##. .#..# .#... ###.. .#... .#... .#..."},
    {U'g', "..... ..... .#### #...# #...# #...# .#### ....# .###."},
    {U'h', "#.... #.... #.##. ##..# #...# #...# #...#"},
    {U'i', "..#.. ..... .##.. ..#.. ..#.. ..#.. .###."},
    {U'j', "...#. ..... ..##. ...#. ...#. ...#. ...#. #..#. .##.."},
    {U'k', "#.... #.... #..#. #.#.. ##... #.#.. #..#."},
    {U'l', ".##.. ..#.. ..#.. ..#.. ..#.. ..#.. .###."},
    {U'm', "..... ..... ##.#. #.#.# #.#.# #.#.# #.#.#"},
    {U'n', "..... ..... #.##. ##..# #...# #...# #...#"},
    {U'o', "..... ..... .###. #...# #...# #...# .###."},
    {U'p', "..... ..... ####. #...# #...# #...# ####. #.... #...."},
    {U'q', "..... ..... .#### #...# #...# #...# .#### ....# ....#"},
    {U'r', "..... ..... #.##. ##..# #.... #.... #...."},
    {U's', "..... ..... .###. #.... .###. ....# ####."},
    {U't', ".#... .#... ###.. .#... .#... .#..# ..##."},
    {U'u', "..... ..... #...# #...# #...# #..## .##.#"},
    {U'v', "..... ..... #...# #...# #...# .#.#. ..#.."},
    {U'w', "..... ..... #...# #...# #.#.# #.#.# .#.#."},
    {U'x', "..... ..... #...# .#.#. ..#.. .#.#. #...#"},
    {U'y', "..... ..... #...# #...# #...# #...# .#### ....# .###."},
    {U'z', "..... ..... ##### ...#. ..#.. .#... #####"},
    {U'{', "...#. ..#.. ..#.. .#... ..#.. ..#.. ...#."},
    {U'|', "..#.. ..#.. ..#.. ..#.. ..#.. ..#.. ..#.."},
    {U'}', ".#... ..#.. ..#.. ...#. ..#.. ..#.. .#..."},
    {U'~', "..... ..... .#... #.#.# ...#. ..... ....."},
};

// What builtin_glyph returns for a code point missing from both tables: a hollow rectangle the
// size of a capital.
constexpr std::string_view kBox = "##### #...# #...# #...# #...# #...# #####";
// The small i without its dot. Painting a mark over the ordinary 'i' would OR its dot into the
// mark, so the accented small i letters start from this shape instead.
constexpr std::string_view kDotlessI = "..... ..... .##.. ..#.. ..#.. ..#.. .###.";

// none has no rows and so paints nothing; no entry of kAccented uses it.
enum class Mark { none, grave, acute, circumflex, tilde, diaeresis, ring, cedilla };

// Two rows each, drawn just above the letter (the cedilla just below the baseline).
constexpr std::string_view mark_rows(Mark mark) {
    switch (mark) {
    case Mark::grave: return ".#... ..#..";
    case Mark::acute: return "...#. ..#..";
    case Mark::circumflex: return "..#.. .#.#.";
    case Mark::tilde: return ".##.# #.##.";
    case Mark::diaeresis: return "..... .#.#.";
    case Mark::ring: return ".###. .#.#.";
    case Mark::cedilla: return "..#.. .##..";
    case Mark::none: break;
    }
    return {};
}

// An accented letter described as an ASCII base letter plus one mark, painted over a copy of that
// base's bitmap.
struct Composition {
    char32_t code_point;
    char base;
    Mark mark;
};

constexpr Composition kAccented[] = {
    {U'À', 'A', Mark::grave},  {U'Á', 'A', Mark::acute},      {U'Â', 'A', Mark::circumflex},
    {U'Ã', 'A', Mark::tilde},  {U'Ä', 'A', Mark::diaeresis},  {U'Å', 'A', Mark::ring},
    {U'Ç', 'C', Mark::cedilla},
    {U'È', 'E', Mark::grave},  {U'É', 'E', Mark::acute},      {U'Ê', 'E', Mark::circumflex},
    {U'Ë', 'E', Mark::diaeresis},
    {U'Ì', 'I', Mark::grave},  {U'Í', 'I', Mark::acute},      {U'Î', 'I', Mark::circumflex},
    {U'Ï', 'I', Mark::diaeresis},
    {U'Ñ', 'N', Mark::tilde},
    {U'Ò', 'O', Mark::grave},  {U'Ó', 'O', Mark::acute},      {U'Ô', 'O', Mark::circumflex},
    {U'Õ', 'O', Mark::tilde},  {U'Ö', 'O', Mark::diaeresis},
    {U'Ù', 'U', Mark::grave},  {U'Ú', 'U', Mark::acute},      {U'Û', 'U', Mark::circumflex},
    {U'Ü', 'U', Mark::diaeresis},
    {U'Ý', 'Y', Mark::acute},
    {U'à', 'a', Mark::grave},  {U'á', 'a', Mark::acute},      {U'â', 'a', Mark::circumflex},
    {U'ã', 'a', Mark::tilde},  {U'ä', 'a', Mark::diaeresis},  {U'å', 'a', Mark::ring},
    {U'ç', 'c', Mark::cedilla},
    {U'è', 'e', Mark::grave},  {U'é', 'e', Mark::acute},      {U'ê', 'e', Mark::circumflex},
    {U'ë', 'e', Mark::diaeresis},
    {U'ì', 'i', Mark::grave},  {U'í', 'i', Mark::acute},      {U'î', 'i', Mark::circumflex},
    {U'ï', 'i', Mark::diaeresis},
    {U'ñ', 'n', Mark::tilde},
    {U'ò', 'o', Mark::grave},  {U'ó', 'o', Mark::acute},      {U'ô', 'o', Mark::circumflex},
    {U'õ', 'o', Mark::tilde},  {U'ö', 'o', Mark::diaeresis},
    {U'ù', 'u', Mark::grave},  {U'ú', 'u', Mark::acute},      {U'û', 'u', Mark::circumflex},
    {U'ü', 'u', Mark::diaeresis},
    {U'ý', 'y', Mark::acute},  {U'ÿ', 'y', Mark::diaeresis},
};

// Lays `rows` (groups of five '#'/'.' separated by spaces) into the glyph from `first_row` on.
constexpr void paint(BitmapGlyph& glyph, std::string_view rows, int first_row) {
    int row = first_row;
    // Each group is five characters plus one separator, so the next group starts six characters
    // on. The loop stops at the end of the text or after row 10, the last of kBuiltinRows,
    // whichever comes first.
    for (std::size_t start = 0; start < rows.size() && row < kBuiltinRows; start += kBuiltinColumns + 1, ++row) {
        std::uint8_t bits = 0;
        for (int column = 0; column < kBuiltinColumns; ++column) {
            if (rows[start + static_cast<std::size_t>(column)] == '#') {
                // Column 0 becomes bit 4 and column 4 becomes bit 0, so the group "..#.." gives
                // 0b00100, which is 4.
                bits |= static_cast<std::uint8_t>(1u << (kBuiltinColumns - 1 - column));
            }
        }
        // The bits are ORed rather than assigned, so a mark painted onto a copied base letter adds
        // to it without erasing what the base already drew.
        glyph.rows[static_cast<std::size_t>(row)] |= bits;
    }
}

constexpr int kCapRow = 2;                          // below the two accent rows
constexpr int kBaselineRow = kBuiltinAscenderRows;  // the first row below the baseline

struct Table {
    BitmapGlyph box;
    BitmapGlyph latin[256];
    bool present[256] = {};
};

constexpr Table build_table() {
    Table table{};
    // The box and all ASCII drawings start at row 2, which leaves rows 0 and 1 free for the marks
    // of capitals.
    paint(table.box, kBox, kCapRow);
    for (const Drawing& drawing : kAscii) {
        paint(table.latin[drawing.code_point], drawing.rows, kCapRow);
        table.present[drawing.code_point] = true;
    }
    // This loop must run after the ASCII loop, because each accented letter copies its base glyph
    // from the already painted table.
    for (const Composition& letter : kAccented) {
        BitmapGlyph& glyph = table.latin[letter.code_point];
        const bool lower = letter.base >= 'a' && letter.base <= 'z';
        if (letter.base == 'i') {
            // The glyph is still all zero here, since Table was value-initialized, so painting the
            // dotless i gives exactly that shape.
            paint(glyph, kDotlessI, kCapRow);
        } else {
            glyph = table.latin[static_cast<unsigned char>(letter.base)];
        }
        // Capitals carry their marks in the two rows above the cap line; small letters in the
        // two rows above their x-height, which lie inside the cap height.
        const int mark_row = letter.mark == Mark::cedilla ? kBaselineRow : (lower ? kCapRow : 0);
        // Traces: the copy of 'e' has empty rows 2 and 3, and the acute "...#. ..#.." lands there
        // to make 'é'. For 'É' the same mark lands in rows 0 and 1 above the E. For 'ç' the
        // cedilla fills rows 9 and 10 below the c.
        paint(glyph, mark_rows(letter.mark), mark_row);
        table.present[letter.code_point] = true;
    }
    return table;
}

// Because the variable is constexpr, the compiler computes the whole table, so a code point of 256
// or more in either list fails the build rather than indexing past the arrays at run time.
constexpr Table kTable = build_table();

}  // namespace

// A present glyph may still be empty, as the space is, and the caller then gets blank rows rather
// than the box. The reference points into a constant with static storage, so it stays valid for
// the whole program.
const BitmapGlyph& builtin_glyph(char32_t code_point) {
    // The bound is checked first because present has only 256 entries. Code points from U+0100 on,
    // and Latin-1 ones absent from both lists such as the control characters, get the box.
    if (code_point < 256 && kTable.present[code_point]) {
        return kTable.latin[code_point];
    }
    return kTable.box;
}

}  // namespace tarnvik::label
