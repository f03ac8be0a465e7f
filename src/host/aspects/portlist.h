// A list of network ports made of single ports and ranges, written "10000-10100,10200".
#pragma once

#include <host/result.h>
#include <host/tarnixhost_global.h>

#include <QList>
#include <QString>

#include <utility>

namespace Tarnix {

class TARNIX_HOST_EXPORT PortList
{
public:
    PortList();

    // Items separated by commas, each a port or "first-last"; blanks are allowed around them.
    static Result<PortList> parse(const QString &text);
    // As parse(), with an empty list for text that is not a port list.
    static PortList fromString(const QString &text);
    // What an editor accepts while the user types (a superset of valid lists).
    static QString regularExpression();

    QString toString() const;

    void addPort(int port);
    void addRange(int first, int last);

    bool isEmpty() const;
    int count() const;
    bool contains(int port) const;
    bool hasMore() const;
    // Takes the first port out of the list; -1 when there is none.
    int getNext();

    friend bool operator==(const PortList &a, const PortList &b)
    {
        return a.m_ranges == b.m_ranges;
    }
    friend bool operator!=(const PortList &a, const PortList &b) { return !(a == b); }

private:
    QList<std::pair<int, int>> m_ranges; // inclusive, in the order given
};

} // namespace Tarnix
