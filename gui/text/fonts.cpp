#include "gui/text/fonts.hpp"

#include "gui/text/shaping.hpp"

#include <QFont>
#include <QFontInfo>
#include <QString>

#include <mutex>

namespace gui {

namespace {

const char* const MONO_NAMES[] = { "Menlo", "SF Mono", "Monaco", "Courier New" };
const char* const UI_NAMES[] = { "Helvetica Neue", "Helvetica", "SF Pro", "SF Pro Text", ".SystemUIFont" };

} // namespace

void register_font_substitutions()
{
    static std::once_flag once;
    // Concurrent first callers wait here until the table is filled.
    std::call_once(once, [] {
        const QString mono = QString::fromUtf8(MONO_FAMILY.data(), qsizetype(MONO_FAMILY.size()));
        const QStringList ui = { QString::fromUtf8(UI_FAMILY.data(), qsizetype(UI_FAMILY.size())),
            QString::fromUtf8(FALLBACK_FAMILY.data(), qsizetype(FALLBACK_FAMILY.size())) };
        for (const char* name : MONO_NAMES)
            QFont::insertSubstitution(QString::fromLatin1(name), mono);
        for (const char* name : UI_NAMES)
            QFont::insertSubstitutions(QString::fromLatin1(name), ui);
    });
}

std::string resolved_family(const Font& font)
{
    register_font_substitutions();
    // QFontInfo describes the font Qt matched, whereas QFont::family() would return the requested
    // name.
    QFontInfo info(text_detail::shaping_font(font, 16).font);
    return info.family().toStdString();
}

} // namespace gui
