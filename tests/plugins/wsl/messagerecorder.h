// Records the messages of a test as the application's message handler sees them, from any
// thread, after the logging rules have let them through.
#pragma once

#include <QList>
#include <QMutex>
#include <QString>
#include <QtGlobal>

struct RecordedMessage
{
    QtMsgType type;
    QString category;
    QString text;
};

class MessageRecorder
{
public:
    MessageRecorder()
    {
        QMutexLocker locker(&mutex());
        messages().clear();
        m_previous = qInstallMessageHandler(&record);
    }
    ~MessageRecorder() { qInstallMessageHandler(m_previous); }

    MessageRecorder(const MessageRecorder &) = delete;
    MessageRecorder &operator=(const MessageRecorder &) = delete;

    // Those of categories that begin with prefix ("tarnix" takes every category of ours).
    QList<RecordedMessage> recorded(const QString &prefix = {}) const
    {
        QMutexLocker locker(&mutex());
        QList<RecordedMessage> result;
        for (const RecordedMessage &message : std::as_const(messages())) {
            if (message.category.startsWith(prefix))
                result.append(message);
        }
        return result;
    }

    QStringList texts(const QString &prefix = {}) const
    {
        QStringList result;
        for (const RecordedMessage &message : recorded(prefix))
            result.append(message.text);
        return result;
    }

private:
    static void record(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        QMutexLocker locker(&mutex());
        messages().append(
            {type, QString::fromUtf8(context.category ? context.category : ""), text});
    }
    static QMutex &mutex()
    {
        static QMutex m;
        return m;
    }
    static QList<RecordedMessage> &messages()
    {
        static QList<RecordedMessage> list;
        return list;
    }

    QtMessageHandler m_previous = nullptr;
};
