/*
 * Joins a name, a three-part number and two optional texts into one line of version text, and can
 * print it to standard output.
 */
#include "Fundus/Version.h"

#include <cstdio>

namespace Fundus {

CVersion::CVersion(const char* name, int major, int minor, int revision, const char* revText, const char* buildDate)
    : m_name(name ? name : ""), m_major(major), m_minor(minor), m_revision(revision), m_revText(revText ? revText : ""),
      m_buildDate(buildDate ? buildDate : "")
{
}

std::string CVersion::toString() const
{
    std::string text = m_name;
    // Empty parts bring no space with them: no name, 1, 2, 3 and "beta" give "1.2.3 beta".
    if (!text.empty())
        text += ' ';
    text += std::to_string(m_major) + '.' + std::to_string(m_minor) + '.' + std::to_string(m_revision);
    if (!m_revText.empty())
        text += ' ' + m_revText;
    if (!m_buildDate.empty())
        text += ' ' + m_buildDate;
    return text;
}

void CVersion::print() const
{
    std::printf("%s\n", toString().c_str());
}

} // namespace Fundus
