/*
 * Reads, writes and hands out ports kept as inclusive ranges, a single port being a range with
 * equal ends. parse() checks the text item by item and stops at the first bad one with a message,
 * whereas addRange() drops invalid bounds silently. Ranges are neither sorted nor merged, so
 * getNext() takes ports in the order they were given, shrinking the list as it goes.
 */
#include "portlist.h"

#include <host/tr.h>

#include <QRegularExpression>

namespace Tarnix {

static constexpr int maxPort = 65535;

PortList::PortList() = default;

Result<PortList> PortList::parse(const QString &text)
{
    PortList list;
    if (text.trimmed().isEmpty())
        return list;

    // Group 1 is the first port, group 2 the optional last one. An empty item, as in "80,,90",
    // does not match and makes the whole text invalid.
    static const QRegularExpression item(R"(^\s*(\d+)\s*(?:-\s*(\d+)\s*)?$)");
    const auto bad = [&text](const QString &reason) {
        return ResultError(Tr::tr("\"%1\" is not a valid port list: %2").arg(text, reason));
    };
    const auto toPort = [](const QString &digits) {
        bool ok = false;
        // The length limit turns down longer digit strings before conversion, even "000080";
        // "70000" converts but exceeds maxPort. Both give -1.
        const int port = digits.size() <= 5 ? digits.toInt(&ok) : -1;
        return ok && port <= maxPort ? port : -1;
    };

    for (const QString &part : text.split(',')) {
        const QRegularExpressionMatch match = item.match(part);
        if (!match.hasMatch()) {
            return bad(
                Tr::tr("\"%1\" is neither a port nor a range of ports.").arg(part.trimmed()));
        }
        const int first = toPort(match.captured(1));
        const int last = match.captured(2).isEmpty() ? first : toPort(match.captured(2));
        if (first < 0 || last < 0) {
            return bad(
                Tr::tr("\"%1\" lies outside the ports 0 to %2.").arg(part.trimmed()).arg(maxPort));
        }
        if (last < first)
            return bad(Tr::tr("the range \"%1\" ends before it begins.").arg(part.trimmed()));
        list.addRange(first, last);
    }
    return list;
}

PortList PortList::fromString(const QString &text)
{
    return parse(text).value_or(PortList());
}

QString PortList::regularExpression()
{
    // Half-typed text such as "80," or "10000-" has to pass, or the user could not type on; the
    // port limit is left to parse().
    return QStringLiteral(
        R"(^\s*(\d{1,5}\s*(-\s*(\d{1,5}\s*)?)?)?(,\s*(\d{1,5}\s*(-\s*(\d{1,5}\s*)?)?)?)*$)");
}

QString PortList::toString() const
{
    QStringList parts;
    for (const auto &[first, last] : m_ranges)
        parts.append(first == last ? QString::number(first)
                                   : QString("%1-%2").arg(first).arg(last));
    return parts.join(',');
}

void PortList::addPort(int port)
{
    addRange(port, port);
}

void PortList::addRange(int first, int last)
{
    if (first < 0 || last > maxPort || last < first)
        return;
    m_ranges.append({first, last});
}

bool PortList::isEmpty() const
{
    return m_ranges.isEmpty();
}

int PortList::count() const
{
    int n = 0;
    // Overlapping ranges count twice: "1-3,2" gives 3 + 1 = 4.
    for (const auto &[first, last] : m_ranges)
        n += last - first + 1;
    return n;
}

bool PortList::contains(int port) const
{
    for (const auto &[first, last] : m_ranges) {
        if (port >= first && port <= last)
            return true;
    }
    return false;
}

bool PortList::hasMore() const
{
    return !m_ranges.isEmpty();
}

int PortList::getNext()
{
    if (m_ranges.isEmpty())
        return -1;
    auto &range = m_ranges.first();
    // "10-11,20" yields 10, then 11, which removes the used-up range, then 20 and finally -1.
    const int port = range.first;
    if (range.first == range.second)
        m_ranges.removeFirst();
    else
        ++range.first;
    return port;
}

} // namespace Tarnix
