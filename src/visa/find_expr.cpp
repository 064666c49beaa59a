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

bool matchFrom(const std::vector<Element>& els, std::size_t e, std::string_view s, std::size_t i,
               std::vector<signed char>& memo) {
    signed char& m = memo[e * (s.size() + 1) + i];
    if (m >= 0) return m != 0;
    bool result = false;
    if (e == els.size()) {
        result = i == s.size();
    } else {
        const Element& el = els[e];
        if (el.rep == Element::One) {
            result = i < s.size() && el.matches(s[i]) && matchFrom(els, e + 1, s, i + 1, memo);
        } else {
            std::size_t min = el.rep == Element::Plus ? 1 : 0;
            std::size_t n = 0;
            // Try every run length the element can take.
            for (;;) {
                if (n >= min && matchFrom(els, e + 1, s, i + n, memo)) {
                    result = true;
                    break;
                }
                if (i + n < s.size() && el.matches(s[i + n])) {
                    ++n;
                } else {
                    break;
                }
            }
        }
    }
    m = result ? 1 : 0;
    return result;
}

}  // namespace

bool findExprValid(std::string_view expr) {
    std::vector<Element> els;
    return compile(expr, &els);
}

bool findExprMatches(std::string_view expr, std::string_view resource) {
    std::vector<Element> els;
    if (!compile(expr, &els)) return false;
    std::vector<signed char> memo((els.size() + 1) * (resource.size() + 1), -1);
    return matchFrom(els, 0, resource, 0, memo);
}

}  // namespace ferrowynd::visa
