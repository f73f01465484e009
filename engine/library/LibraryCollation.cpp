#include "LibraryCollation.hpp"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/stringpiece.h>

#include <cstring>
#include <memory>

namespace velbo {

namespace {

// The process locale's collator, or the root one where that locale is C or POSIX: for
// those ICU picks the POSIX collation, which puts every capital before every small letter.
std::unique_ptr<icu::Collator> makeCollator() {
    icu::Locale locale = icu::Locale::getDefault();
    std::string_view language = locale.getLanguage();
    if (std::strcmp(locale.getVariant(), "POSIX") == 0 || language.empty() || language == "c" || language == "posix")
        locale = icu::Locale::getRoot();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status)) {
        status = U_ZERO_ERROR;
        collator.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) return nullptr;
    }
    collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    collator->setStrength(icu::Collator::TERTIARY);
    return collator;
}

} // namespace

int LibraryCollation::compare(std::string_view a, std::string_view b) {
    // Made once; ICU's collators may compare on many threads at a time.
    static const std::unique_ptr<icu::Collator> collator = makeCollator();
    if (collator) {
        UErrorCode status = U_ZERO_ERROR;
        UCollationResult result = collator->compareUTF8(icu::StringPiece(a.data(), static_cast<std::int32_t>(a.size())),
                                                        icu::StringPiece(b.data(), static_cast<std::int32_t>(b.size())), status);
        if (U_SUCCESS(status) && result != UCOL_EQUAL) return result == UCOL_LESS ? -1 : 1;
        if (U_SUCCESS(status)) return 0;
    }
    return a.compare(b) < 0 ? -1 : a == b ? 0 : 1;
}

} // namespace velbo
