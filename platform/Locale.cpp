/*
 * Builds six locales once, on the first lookup, and hands out pointers into that table. Each
 * starts as the classic locale and gains a facet that carries its name, then punctuation for char
 * and wchar_t; "english" also gets its own number writer. A lookup searches the table by name, and
 * asking a locale for its name reads the facet back.
 */
#include "platform/Locale.h"

#include <array>
#include <ios>
#include <memory>
#include <sstream>

namespace platform {

namespace {

// A locale put together from facets has no name of its own (name() gives "*"), so the name travels
// as a facet. The zero passed to the base lets the last locale that holds the facet delete it.
class NameFacet : public std::locale::facet {
public:
    static std::locale::id id;
    explicit NameFacet(std::string name) : std::locale::facet(std::size_t{0}), m_name(std::move(name)) {}
    const std::string& name() const { return m_name; }

private:
    std::string m_name;
};

std::locale::id NameFacet::id;

// Declares no id of its own, so in a locale it takes the place of the standard numpunct<CharT>.
template <class CharT>
class Punctuation : public std::numpunct<CharT> {
public:
    Punctuation(char decimal, char thousands, std::string grouping)
        : std::numpunct<CharT>(std::size_t{0}), m_decimal(decimal), m_thousands(thousands), m_grouping(std::move(grouping)) {}

protected:
    CharT do_decimal_point() const override { return static_cast<CharT>(m_decimal); }
    CharT do_thousands_sep() const override { return static_cast<CharT>(m_thousands); }
    std::string do_grouping() const override { return m_grouping; }

private:
    char m_decimal;
    char m_thousands;
    std::string m_grouping;
};

// Writes numbers as the classic locale does, ignoring the grouping that the
// punctuation facet declares for reading.
template <class CharT>
class UngroupedNumPut : public std::num_put<CharT> {
public:
    using iter_type = typename std::num_put<CharT>::iter_type;
    UngroupedNumPut() : std::num_put<CharT>(std::size_t{0}) {}

protected:
    iter_type do_put(iter_type out, std::ios_base& str, CharT fill, bool v) const override {
        // Without boolalpha a bool is written as the number 0 or 1.
        if ((str.flags() & std::ios_base::boolalpha) == 0) {
            return put(out, str, fill, static_cast<long>(v));
        }
        return put(out, str, fill, v);
    }
    iter_type do_put(iter_type out, std::ios_base& str, CharT fill, long v) const override {
        return put(out, str, fill, v);
    }
    iter_type do_put(iter_type out, std::ios_base& str, CharT fill, unsigned long v) const override {
        return put(out, str, fill, v);
    }
    iter_type do_put(iter_type out, std::ios_base& str, CharT fill, long long v) const override {
        return put(out, str, fill, v);
    }
    iter_type do_put(iter_type out, std::ios_base& str, CharT fill, unsigned long long v) const override {
        return put(out, str, fill, v);
    }
    iter_type do_put(iter_type out, std::ios_base& str, CharT fill, double v) const override {
        return put(out, str, fill, v);
    }
    iter_type do_put(iter_type out, std::ios_base& str, CharT fill, long double v) const override {
        return put(out, str, fill, v);
    }
    iter_type do_put(iter_type out, std::ios_base& str, CharT fill, const void* v) const override {
        return put(out, str, fill, v);
    }

private:
    // Formats in a narrow stream that is given no width, then pads here with the caller's fill.
    // With hex, showbase, internal, width 8 and fill '0', 255 gives "0xff": split is 2, pad is 4,
    // and "0x0000ff" comes out.
    template <class T>
    iter_type put(iter_type out, std::ios_base& str, CharT fill, T v) const {
        std::ostringstream os;
        // A new stream takes the global locale, which could bring its own separators.
        os.imbue(std::locale::classic());
        os.flags(str.flags());
        os.precision(str.precision());
        os << v;
        const std::string text = os.str();
        const auto width = static_cast<std::size_t>(str.width() > 0 ? str.width() : 0);
        // A width holds for one output, so it is used up here.
        str.width(0);
        const std::size_t pad = width > text.size() ? width - text.size() : 0;
        const auto adjust = str.flags() & std::ios_base::adjustfield;
        std::size_t split = 0;  // where internal padding goes
        if (adjust == std::ios_base::internal) {
            if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
                split = 1;
            }
            if (text.size() >= split + 2 && text[split] == '0' && (text[split + 1] == 'x' || text[split + 1] == 'X')) {
                split += 2;
            }
        } else if (adjust == std::ios_base::left) {
            split = text.size();
        }
        for (std::size_t i = 0; i < split; ++i) {
            *out++ = static_cast<CharT>(text[i]);
        }
        for (std::size_t i = 0; i < pad; ++i) {
            *out++ = fill;
        }
        for (std::size_t i = split; i < text.size(); ++i) {
            *out++ = static_cast<CharT>(text[i]);
        }
        return out;
    }
};

std::locale build(const std::string& name) {
    std::locale loc(std::locale::classic(), new NameFacet(name));
    if (name == "english") {
        // "\3" means groups of three digits: reading takes "1,234" as 1234, which an empty
        // grouping would not allow.
        loc = std::locale(loc, new Punctuation<char>('.', ',', "\3"));
        loc = std::locale(loc, new Punctuation<wchar_t>('.', ',', "\3"));
        loc = std::locale(loc, new UngroupedNumPut<char>);
        loc = std::locale(loc, new UngroupedNumPut<wchar_t>);
    } else {
        // With an empty grouping the '.' is neither written nor skipped: reading "1.234" stops at
        // it.
        loc = std::locale(loc, new Punctuation<char>(',', '.', ""));
        loc = std::locale(loc, new Punctuation<wchar_t>(',', '.', ""));
    }
    return loc;
}

// The arrays run in parallel: locales[i] is built from names[i].
struct Table {
    std::array<std::string, 6> names{"english", "german", "danish", "italian", "spanish", "french"};
    std::array<std::locale, 6> locales;
    Table() {
        for (std::size_t i = 0; i < names.size(); ++i) {
            locales[i] = build(names[i]);
        }
    }
};

const Table& table() {
    static const Table t;
    return t;
}

}  // namespace

const std::locale* namedLocale(std::string_view name) {
    const Table& t = table();
    for (std::size_t i = 0; i < t.names.size(); ++i) {
        if (t.names[i] == name) {
            return &t.locales[i];
        }
    }
    return nullptr;
}

std::string localeName(const std::locale& locale) {
    // use_facet throws when the facet is absent, hence the test. A locale derived from one of ours
    // by adding another facet still reports our name.
    if (std::has_facet<NameFacet>(locale)) {
        return std::use_facet<NameFacet>(locale).name();
    }
    return locale.name();
}

}  // namespace platform
