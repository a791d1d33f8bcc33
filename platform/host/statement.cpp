/*
 * Splits a script line into tokens and matches them by position against the statement forms.
 * tokenize resolves quotes, escapes and comments first, so parse_statement sees plain words, each
 * with a flag that tells quoted from bare. A first word with a dot is a member access; otherwise
 * it must be one of the fixed keywords, whose branches check their own argument counts and ranges.
 * Errors come back as values from both stages. quote goes the other way, and tokenize reads its
 * output back as the same bytes.
 */
#include "host/statement.h"

#include <cctype>
#include <charconv>
#include <cstdint>
#include <optional>

namespace tarn::host {
namespace {

struct Token {
    std::string text;
    // Keeps a quoted "=" or "5" apart from the bare forms, which parse_statement may take as
    // syntax or as a number.
    bool quoted = false;
};

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// Splits a line into tokens; a '#' outside quotes ends the line.
std::variant<std::vector<Token>, ParseError> tokenize(std::string_view line) {
    std::vector<Token> out;
    std::size_t i = 0;
    while (i < line.size()) {
        if (is_space(line[i])) {
            ++i;
            continue;
        }
        // The bare-word loop below stops at a # as well, so pump 5#x reads as pump 5.
        if (line[i] == '#')
            break;
        Token t;
        if (line[i] == '"') {
            t.quoted = true;
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char c = line[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c != '\\') {
                    t.text += c;
                    continue;
                }
                if (i >= line.size())
                    return ParseError{"unfinished escape at the end of the line"};
                // Consumed together with its backslash, which is how \" stays in the text instead
                // of closing it.
                char e = line[i++];
                switch (e) {
                    case '\\':
                        t.text += '\\';
                        break;
                    case '"':
                        t.text += '"';
                        break;
                    case 'n':
                        t.text += '\n';
                        break;
                    case 'r':
                        t.text += '\r';
                        break;
                    case 't':
                        t.text += '\t';
                        break;
                    case 'x': {
                        // Both digits are bounds-checked and tested before i moves, so a line that
                        // ends in \x4 gives the error. For \x41 the result is 4 * 16 + 1 = 65, the
                        // letter A.
                        int hi = i < line.size() ? hex_digit(line[i]) : -1;
                        int lo = i + 1 < line.size() ? hex_digit(line[i + 1]) : -1;
                        if (hi < 0 || lo < 0)
                            return ParseError{"\\x needs two hex digits"};
                        t.text += static_cast<char>(hi * 16 + lo);
                        i += 2;
                        break;
                    }
                    // An unprintable character is shown as ? to keep the error line readable.
                    // isprint needs the cast, as a negative char value is undefined for it.
                    default:
                        return ParseError{std::string("unknown escape \\") +
                                          (std::isprint(static_cast<unsigned char>(e))
                                               ? std::string(1, e)
                                               : "?")};
                }
            }
            if (!closed)
                return ParseError{"unterminated quoted text"};
            // Without this test, "a"b would pass as two tokens with no space between them.
            if (i < line.size() && !is_space(line[i]) && line[i] != '#')
                return ParseError{"text directly after a closing quote"};
        } else {
            // A backslash means nothing outside quotes, so C:\new stays as typed. The first
            // character is known to be neither space nor #, so the word cannot be empty.
            while (i < line.size() && !is_space(line[i]) && line[i] != '#') {
                if (line[i] == '"')
                    return ParseError{"a quote inside a word"};
                t.text += line[i++];
            }
        }
        // An empty pair of quotes gets here too and counts as an argument with empty text.
        out.push_back(std::move(t));
    }
    return out;
}

bool is_identifier(std::string_view s) {
    if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_'))
        return false;
    for (char c : s) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_'))
            return false;
    }
    return true;
}

// Accepts a bare token only if all of it is a decimal number from lo to hi. With 0 to 64, 24
// passes, while 24x, 65, a quoted "24" and a number too long for long long give nothing.
std::optional<long long> integer(const Token& t, long long lo, long long hi) {
    if (t.quoted || t.text.empty())
        return std::nullopt;
    long long v = 0;
    const char* b = t.text.data();
    const char* e = b + t.text.size();
    // from_chars takes a minus sign but no plus, so a plus is stepped over here; a lone + then
    // leaves no digits and fails.
    if (*b == '+')
        ++b;
    auto [p, ec] = std::from_chars(b, e, v);
    if (ec != std::errc() || p != e || v < lo || v > hi)
        return std::nullopt;
    return v;
}

ParseError need(const char* what) {
    return ParseError{std::string("usage: ") + what};
}

}  // namespace

std::variant<Statement, ParseError> parse_statement(std::string_view line) {
    auto tokenized = tokenize(line);
    if (auto* err = std::get_if<ParseError>(&tokenized))
        return *err;
    auto& tok = std::get<std::vector<Token>>(tokenized);
    Statement st;
    // A blank or comment-only line gives the default Statement, whose kind is empty; this also
    // makes tok[0] valid below.
    if (tok.empty())
        return st;
    if (tok[0].quoted)
        return ParseError{"a statement cannot start with quoted text"};
    const std::string& head = tok[0].text;
    const std::size_t nargs = tok.size() - 1;

    // Gives nothing for a missing, quoted or malformed name, so the branches may call it before
    // they check the argument count.
    auto name_at = [&](std::size_t i) -> std::optional<std::string> {
        if (i >= tok.size() || tok[i].quoted || !is_identifier(tok[i].text))
            return std::nullopt;
        return tok[i].text;
    };
    // A start equal to the token count gives an empty list, as for NAME.Member without arguments.
    auto rest_from = [&](std::size_t i) {
        std::vector<Argument> a;
        for (; i < tok.size(); ++i)
            a.push_back({tok[i].text, tok[i].quoted});
        return a;
    };

    // Tested before the keywords, so even a control named create can be used as create.Member. The
    // split is at the first dot: a.b.c fails because b.c is not an identifier.
    if (auto dot = head.find('.'); dot != std::string::npos) {
        st.name = head.substr(0, dot);
        st.member = head.substr(dot + 1);
        if (!is_identifier(st.name) || !is_identifier(st.member))
            return ParseError{"expected NAME.Member, got " + head};
        // Only a bare = set off by spaces makes a write. NAME.Member "=" is a call with that text
        // as its argument, and NAME.Member=5 is a single token that fails the name check above.
        if (nargs >= 1 && !tok[1].quoted && tok[1].text == "=") {
            if (nargs != 2)
                return need("NAME.Member = VALUE");
            st.kind = Statement::Kind::assign;
            st.args = rest_from(2);
            return st;
        }
        st.kind = Statement::Kind::call;
        st.args = rest_from(1);
        return st;
    }

    if (head == "create") {
        auto n = name_at(1);
        if (nargs != 2 || !n || tok[2].quoted || tok[2].text.empty())
            return need("create NAME PROGID|{CLSID}");
        st.kind = Statement::Kind::create;
        st.name = *n;
        st.target = tok[2].text;
    } else if (head == "invoke") {
        auto n = name_at(1);
        // tok[2] exists only when nargs is at least 2, so the count is tested before the token is
        // read; the branches below do the same.
        auto id = nargs >= 2 ? integer(tok[2], INT32_MIN, INT32_MAX) : std::nullopt;
        if (!n || !id)
            return need("invoke NAME DISPID ARG...");
        st.kind = Statement::Kind::invoke;
        st.name = *n;
        st.number = *id;
        // For invoke NAME 3 = 5 there are five tokens, so nargs is 4 and the value is tok[4];
        // without the = the arguments start at tok[3].
        if (nargs >= 3 && !tok[3].quoted && tok[3].text == "=") {
            if (nargs != 4)
                return need("invoke NAME DISPID = VALUE");
            st.put = true;
            st.args = rest_from(4);
        } else {
            st.args = rest_from(3);
        }
    } else if (head == "pump") {
        auto ms = nargs == 1 ? integer(tok[1], 0, 3600000) : std::nullopt;
        if (!ms)
            return need("pump MS (0 to 3600000)");
        st.kind = Statement::Kind::pump;
        st.number = *ms;
    } else if (head == "resize") {
        auto n = name_at(1);
        auto w = nargs == 3 ? integer(tok[2], 0, 16384) : std::nullopt;
        auto h = nargs == 3 ? integer(tok[3], 0, 16384) : std::nullopt;
        if (!n || !w || !h)
            return need("resize NAME WIDTH HEIGHT (0 to 16384)");
        st.kind = Statement::Kind::resize;
        st.name = *n;
        st.width = static_cast<int>(*w);
        st.height = static_cast<int>(*h);
    } else if (head == "depth") {
        // The range here only bounds the parse; the next test narrows it to the three accepted
        // depths.
        auto bits = nargs == 1 ? integer(tok[1], 0, 64) : std::nullopt;
        if (!bits || (*bits != 16 && *bits != 24 && *bits != 32))
            return need("depth 16|24|32");
        st.kind = Statement::Kind::depth;
        st.number = *bits;
    } else if (head == "screenshot") {
        auto n = name_at(1);
        // Unlike the target of create, the file may be quoted, because a path can hold spaces.
        if (nargs != 2 || !n || tok[2].text.empty())
            return need("screenshot NAME FILE.bmp|FILE.png");
        st.kind = Statement::Kind::screenshot;
        st.name = *n;
        st.target = tok[2].text;
    } else if (head == "release" || head == "help") {
        auto n = name_at(1);
        if (nargs != 1 || !n)
            return need(head == "release" ? "release NAME" : "help NAME");
        st.kind = head == "release" ? Statement::Kind::release : Statement::Kind::help;
        st.name = *n;
    } else {
        // Keywords must match exactly, case included, so Pump ends here.
        return ParseError{"unknown statement: " + head};
    }
    return st;
}

std::string quote(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out = "\"";
    for (char ch : text) {
        // Where char is signed, a byte such as 0xE9 would be negative, and hex[c >> 4] would index
        // before the table.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c > 0x7E) {
                    // Writes two digits each time, as tokenize reads exactly two: for 0xE9 the
                    // high half is 14, giving E, and the low half is 9, so the text is \xE9.
                    out += "\\x";
                    out += hex[c >> 4];
                    out += hex[c & 0xF];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace tarn::host
