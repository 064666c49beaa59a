// Matching resource names against a VISA find expression.
#include "visa/find_expr.h"

#include <vector>

namespace ferrowynd::visa {

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Index just past the class that starts at expr[i] == '[', or npos when it is not closed.
std::size_t classEnd(std::string_view expr, std::size_t i) {
    std::size_t j = i + 1;
    if (j < expr.size() && expr[j] == '^') ++j;
    if (j < expr.size() && expr[j] == ']') ++j;  // a leading ']' stands for itself
    while (j < expr.size() && expr[j] != ']') ++j;
    return j < expr.size() ? j + 1 : std::string_view::npos;
}

bool classMatches(std::string_view cls, char c) {
    // cls is the text between '[' and ']'.
    bool negate = !cls.empty() && cls[0] == '^';
    if (negate) cls.remove_prefix(1);
    bool hit = false;
    for (std::size_t k = 0; k < cls.size(); ++k) {
        if (k + 2 < cls.size() && cls[k + 1] == '-') {
            if (lower(c) >= lower(cls[k]) && lower(c) <= lower(cls[k + 2])) hit = true;
            k += 2;
        } else if (lower(cls[k]) == lower(c)) {
            hit = true;
        }
    }
    return hit != negate;
}

// One element of the expression: a literal, '?', or a class; '*' and '+' repeat the element before it.
struct Element {
    enum Kind { Literal, Any, Class } kind;
    char ch = 0;
    std::string_view cls;
    enum Rep { One, Star, Plus } rep = One;
    bool matches(char c) const {
        switch (kind) {
            case Literal: return lower(ch) == lower(c);
            case Any: return true;
            case Class: return classMatches(cls, c);
        }
        return false;
    }
};

bool compile(std::string_view expr, std::vector<Element>* out) {
    for (std::size_t i = 0; i < expr.size();) {
        char c = expr[i];
        if (c == '*' || c == '+') {
            // A leading '*' or one after another repetition applies to any character, as in file names.
            if (out->empty() || out->back().rep != Element::One) {
                out->push_back({Element::Any, 0, {}, c == '*' ? Element::Star : Element::Plus});
            } else {
                out->back().rep = c == '*' ? Element::Star : Element::Plus;
            }
            ++i;
        } else if (c == '?') {
            out->push_back({Element::Any, 0, {}, Element::One});
            ++i;
        } else if (c == '[') {
            std::size_t end = classEnd(expr, i);
            if (end == std::string_view::npos) return false;
            out->push_back({Element::Class, 0, expr.substr(i + 1, end - i - 2), Element::One});
            i = end;
        } else if (c == '\\' && i + 1 < expr.size()) {
            out->push_back({Element::Literal, expr[i + 1], {}, Element::One});
            i += 2;
        } else {
            out->push_back({Element::Literal, c, {}, Element::One});
            ++i;
        }
    }
    return true;
}

// Whether the elements from e on match s from i on, for every e and i, filled from the ends backwards:
// no recursion, so an expression of any length (a command line holds 128 KiB) cannot exhaust the stack.
bool matchWhole(const std::vector<Element>& els, std::string_view s) {
    const std::size_t width = s.size() + 1;
    std::vector<char> match((els.size() + 1) * width, 0);
    auto at = [&](std::size_t e, std::size_t i) -> char& { return match[e * width + i]; };
    at(els.size(), s.size()) = 1;
    for (std::size_t e = els.size(); e-- > 0;) {
        const Element& el = els[e];
        for (std::size_t i = s.size() + 1; i-- > 0;) {
            const bool one = i < s.size() && el.matches(s[i]);
            switch (el.rep) {
                case Element::One: at(e, i) = one && at(e + 1, i + 1); break;
                // x* is nothing, or x then x* again; x+ is x then either the rest or x+ again.
                case Element::Star: at(e, i) = at(e + 1, i) || (one && at(e, i + 1)); break;
                case Element::Plus: at(e, i) = one && (at(e + 1, i + 1) || at(e, i + 1)); break;
            }
        }
    }
    return at(0, 0) != 0;
}

}  // namespace

bool findExprValid(std::string_view expr) {
    std::vector<Element> els;
    return compile(expr, &els);
}

bool findExprMatches(std::string_view expr, std::string_view resource) {
    std::vector<Element> els;
    if (!compile(expr, &els)) return false;
    return matchWhole(els, resource);
}

}  // namespace ferrowynd::visa
