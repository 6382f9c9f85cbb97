// Any text ends in a compiled filter or one of the three parse errors.
// Beyond not crashing, the two character builds must agree on every byte
// string: each byte widened to one 16-bit unit must give the same items,
// the same error with the same position, and the same match answers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "filter.h"

namespace {

// Every outcome reduced to comparable numbers and texts (wide texts as units).
struct Outcome {
    int kind = 0;  // 0 compiled, 1 unknown symbol, 2 unexpected identifier, 3 brackets
    int32_t position = 0;
    int32_t detail = 0;
    std::vector<std::u16string> items;
    bool operator==(const Outcome&) const = default;
};

std::u16string Widen(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    for (char c : bytes) out.push_back(char16_t(static_cast<unsigned char>(c)));
    return out;
}

template <class C>
std::u16string Units(const std::basic_string<C>& text) {
    if constexpr (std::is_same_v<C, char>) {
        return Widen(text);
    } else {
        return text;
    }
}

template <class Filter, class Make>
Outcome Run(Make make, boost::shared_ptr<typename Filter::CBaseFilter>* compiled) {
    Outcome out;
    try {
        auto f = make();
        if (!f->IsCompiled() || f->GetItems().empty()) std::abort();  // success must be usable
        for (const auto& item : f->GetItems()) {
            std::u16string rendered = Units(item.value);
            rendered.push_back(char16_t('0' + item.kind));
            rendered.push_back(char16_t('0' + item.op));
            rendered.push_back(char16_t('0' + item.field));
            rendered.push_back(char16_t('0' + item.relation));
            out.items.push_back(rendered);
        }
        *compiled = f;
    } catch (const filter::CUnknownSymbol& e) {
        out = {1, e.position, e.symbol, {}};
    } catch (const filter::CUnexpectedIdentifier& e) {
        if (e.token < filter::kTokenAnd || e.token > filter::kTokenString) std::abort();
        out = {2, e.position, e.token, {}};
    } catch (const filter::CBracketsMismatch& e) {
        out = {3, e.position, 0, {}};
    }
    return out;
}

struct Narrow {
    using CBaseFilter = filter::narrow::CBaseFilter;
};
struct Wide {
    using CBaseFilter = filter::wide::CBaseFilter;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // Manual filters: the bytes as a narrow text and, widened, as a wide one.
    filter::narrow::FilterPtr narrow;
    filter::wide::FilterPtr wide;
    const Outcome n = Run<Narrow>(
        [&] { return boost::make_shared<filter::narrow::CManualFilter>(filter::narrow::StringView(bytes)); }, &narrow);
    const std::u16string widened = Widen(bytes);
    const Outcome w = Run<Wide>([&] { return boost::make_shared<filter::wide::CManualFilter>(widened); }, &wide);
    if (!(n == w)) std::abort();
    if (n.kind != 0 && (n.position < 0 || std::size_t(n.position) > size)) std::abort();

    if (narrow) {
        if (narrow->GetText() != bytes || wide->GetText() != widened) std::abort();
        // Record texts cut from the input itself, so they share its words.
        const std::size_t step = size / 5 + 1;
        std::string_view fields[5];
        std::u16string wideFields[5];
        for (int i = 0; i < 5; ++i) {
            fields[i] = bytes.substr(std::min(size, i * step), step);
            wideFields[i] = Widen(fields[i]);
        }
        const bool a = narrow->Match(fields[0], fields[1], fields[2], fields[3], fields[4]);
        const bool b = wide->Match(wideFields[0], wideFields[1], wideFields[2], wideFields[3], wideFields[4]);
        if (a != b) std::abort();
        if (filter::narrow::CloneFilter(narrow)->GetItems() != narrow->GetItems()) std::abort();
    }

    // The same bytes as real 16-bit units (surrogates and all): only must not crash.
    std::u16string units(size / 2, u'\0');
    for (std::size_t i = 0; i + 1 < size; i += 2) units[i / 2] = char16_t(data[i] | (data[i + 1] << 8));
    filter::wide::FilterPtr unitsFilter;
    Run<Wide>([&] { return boost::make_shared<filter::wide::CManualFilter>(units); }, &unitsFilter);

    // A wizard row quotes any value so that it reads back exactly as typed.
    if (size > 0) {
        filter::narrow::CCriterion row;
        row.field = 1 + data[0] % 5;
        row.relation = 1 + (data[0] / 5) % 4;
        row.value.assign(bytes.substr(1));
        std::erase(row.value, '\0');  // texts end at their first NUL
        const filter::narrow::CWizardFilter wizard(filter::narrow::Criteria{row});
        const auto& items = wizard.GetItems();
        std::string lower = row.value;
        for (char& c : lower) c = filter::basic::AsciiLower(c);
        if (items.size() != 1 || items[0].value != lower || items[0].field != row.field ||
            items[0].relation != row.relation)
            std::abort();
    }
    return 0;
}
