#pragma once

#include <string>

#include "Fundus/Export.h"

namespace Fundus {

// Version record a component answers by value: class name, three numbers,
// revision text ("$Rev: 0 $", "$Rev$" or empty) and build date
// ("Mar 10 2026").
class FUNDUS_API CVersion {
public:
    CVersion() = default;
    CVersion(const char* name, int major, int minor, int revision, const char* revText, const char* buildDate);

    const std::string& getName() const { return m_name; }
    int getMajor() const { return m_major; }
    int getMinor() const { return m_minor; }
    int getRevision() const { return m_revision; }
    const std::string& getRevText() const { return m_revText; }
    const std::string& getBuildDate() const { return m_buildDate; }

    // "name 1.0.0 $Rev: 0 $ Mar 10 2026" (empty parts left out).
    std::string toString() const;
    // Writes toString() and a new line to standard output.
    void print() const;

private:
    std::string m_name;
    int m_major = 0;
    int m_minor = 0;
    int m_revision = 0;
    std::string m_revText;
    std::string m_buildDate;
};

} // namespace Fundus
