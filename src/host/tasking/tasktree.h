// A small declarative task tree: recipes of groups, custom tasks, storages and conditions that
// a TaskTree runs on its thread. Children of a group run one after another; the default
// workflow stops at the first child that fails and fails the group.
#pragma once

#include <host/tarnixhost_global.h>

#include <QDeadlineTimer>
#include <QList>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace Tarnix {

// How a task or group says it ended.
enum class DoneResult { Success, Error };
// How a task or group ended, as its done handler is told.
enum class DoneWith { Success, Error, Cancel };
// What a setup handler answers: run the task, or skip it and end at once.
enum class SetupResult { Continue, StopWithSuccess, StopWithError };
// Which outcomes a done handler is called for.
enum class CallDoneIf { SuccessOrError, Success, Error };
// How a group goes on after a child ended.
enum class WorkflowPolicy {
    StopOnError, // stop at the first child that fails; the group fails (the default)
    ContinueOnError, // run every child; the group fails when one failed
    FinishAllAndSuccess, // run every child; the group succeeds
};

TARNIX_HOST_EXPORT DoneResult toDoneResult(bool success);

// The running side of a custom task: starts it and emits done() once when it has ended.
// Destroying it cancels the task.
class TARNIX_HOST_EXPORT TaskInterface : public QObject
{
    Q_OBJECT

public:
    TaskInterface();
    ~TaskInterface() override;
    virtual void start() = 0;

signals:
    void done(Tarnix::DoneResult result);
};

template<typename Task>
class TaskAdapter : public TaskInterface
{
public:
    using TaskType = Task;
    Task *task() { return &m_task; }
    const Task *task() const { return &m_task; }

private:
    Task m_task;
};

namespace TaskTreeInternal {
struct StorageData;
struct GroupData;
struct TaskData;
struct ConditionData;
class RuntimeNode;
class RuntimeGroup;
class RuntimeCondition;
class RuntimeTask;
TARNIX_HOST_EXPORT void *activeStorage(const StorageData *storage);
} // namespace TaskTreeInternal

// Data shared by the handlers of one run: every run of the group that holds the storage makes
// a fresh value, which the handlers below that group reach through * and ->.
class TARNIX_HOST_EXPORT StorageBase
{
public:
    using Constructor = std::function<void *()>;
    using Destructor = std::function<void(void *)>;

protected:
    StorageBase(Constructor constructor, Destructor destructor);
    void *activeValue() const;

private:
    friend class GroupItem;
    std::shared_ptr<TaskTreeInternal::StorageData> m_data;
};

template<typename T>
class Storage final : public StorageBase
{
public:
    Storage()
        : StorageBase([] { return static_cast<void *>(new T()); },
                      [](void *value) { delete static_cast<T *>(value); })
    { }
    // For a T without a default value: every run starts from a copy of initial.
    explicit Storage(const T &initial)
        : StorageBase([initial] { return static_cast<void *>(new T(initial)); },
                      [](void *value) { delete static_cast<T *>(value); })
    { }
    // Only from a handler that runs below the group that holds this storage.
    T &operator*() const { return *static_cast<T *>(activeValue()); }
    T *operator->() const { return static_cast<T *>(activeValue()); }
    T *activeStorage() const { return static_cast<T *>(activeValue()); }
};

// One item of a recipe: a group, a task, a storage, a handler of the enclosing group, its
// workflow policy, or a list of items that the enclosing group takes as its own.
class TARNIX_HOST_EXPORT GroupItem
{
public:
    using GroupSetupHandler = std::function<SetupResult()>;
    using GroupDoneHandler = std::function<DoneResult(DoneWith)>;
    using TaskCreateHandler = std::function<TaskInterface *()>;
    using TaskSetupHandler = std::function<SetupResult(TaskInterface &)>;
    using TaskDoneHandler = std::function<DoneResult(const TaskInterface &, DoneWith)>;

    GroupItem(const StorageBase &storage);
    GroupItem(const QList<GroupItem> &items);
    GroupItem(std::initializer_list<GroupItem> items);
    ~GroupItem();

    // A done handler of the enclosing group, called on the outcomes that callDoneIf names.
    static GroupItem groupHandler(const GroupSetupHandler &setup, const GroupDoneHandler &done,
                                  CallDoneIf callDoneIf = CallDoneIf::SuccessOrError);
    static GroupItem workflow(WorkflowPolicy policy);

protected:
    enum class Kind { List, Group, Task, Condition, Storage, GroupHandler, Policy };
    explicit GroupItem(Kind kind);
    static GroupItem taskItem(const TaskCreateHandler &create, const TaskSetupHandler &setup,
                              const TaskDoneHandler &done, CallDoneIf callDoneIf);
    static GroupItem conditionItem(const QList<GroupItem> &condition, const QList<GroupItem> &then,
                                   const std::optional<QList<GroupItem>> &otherwise);

    friend class TaskTreeInternal::RuntimeGroup;
    friend class TaskTreeInternal::RuntimeCondition;
    friend class TaskTreeInternal::RuntimeNode;
    friend class TaskTree;

    Kind m_kind = Kind::List;
    QList<GroupItem> m_children;
    std::shared_ptr<TaskTreeInternal::StorageData> m_storage;
    std::shared_ptr<TaskTreeInternal::TaskData> m_task;
    std::shared_ptr<TaskTreeInternal::ConditionData> m_condition;
    GroupSetupHandler m_groupSetup;
    GroupDoneHandler m_groupDone;
    CallDoneIf m_callDoneIf = CallDoneIf::SuccessOrError;
    WorkflowPolicy m_policy = WorkflowPolicy::StopOnError;
};

// An item that runs and ends with success or error: a group, a custom task or a condition.
class TARNIX_HOST_EXPORT ExecutableItem : public GroupItem
{
protected:
    using GroupItem::GroupItem;
    explicit ExecutableItem(const GroupItem &item) : GroupItem(item) { }
    friend class If;
    friend class ElseItem;
    friend class ThenItem;
};

class TARNIX_HOST_EXPORT Group : public ExecutableItem
{
public:
    Group(const QList<GroupItem> &children);
    Group(std::initializer_list<GroupItem> children);
};

namespace TaskTreeInternal {

template<typename Handler, typename... Args>
SetupResult callSetup(const Handler &handler, Args &&...args)
{
    if constexpr (std::is_invocable_v<Handler, Args...>) {
        using R = std::invoke_result_t<Handler, Args...>;
        if constexpr (std::is_same_v<R, SetupResult>) {
            return handler(std::forward<Args>(args)...);
        } else {
            handler(std::forward<Args>(args)...);
            return SetupResult::Continue;
        }
    } else {
        static_assert(std::is_invocable_v<Handler>, "a setup handler takes the task or nothing");
        using R = std::invoke_result_t<Handler>;
        if constexpr (std::is_same_v<R, SetupResult>) {
            return handler();
        } else {
            handler();
            return SetupResult::Continue;
        }
    }
}

template<typename R>
DoneResult asDoneResult(R value)
{
    static_assert(std::is_same_v<R, DoneResult> || std::is_same_v<R, bool>,
                  "a done handler answers DoneResult, bool or nothing");
    if constexpr (std::is_same_v<R, bool>)
        return toDoneResult(value);
    else
        return value;
}

// What a group's own done handler is called with in place of a task.
struct NoTask
{ };

// Calls a done handler that may take (task, DoneWith), (task), (DoneWith) or nothing, and may
// answer DoneResult, bool or nothing (then the outcome stands).
template<typename Handler, typename Task>
DoneResult callDone(const Handler &handler, const Task &task, DoneWith doneWith)
{
    const DoneResult outcome = toDoneResult(doneWith == DoneWith::Success);
    auto finish = [&](auto &&call) {
        using R = decltype(call());
        if constexpr (std::is_void_v<R>) {
            call();
            return outcome;
        } else {
            return asDoneResult<std::decay_t<R>>(call());
        }
    };
    if constexpr (std::is_invocable_v<Handler, const Task &, DoneWith>)
        return finish([&] { return handler(task, doneWith); });
    else if constexpr (std::is_invocable_v<Handler, const Task &>)
        return finish([&] { return handler(task); });
    else if constexpr (std::is_invocable_v<Handler, DoneWith>)
        return finish([&] { return handler(doneWith); });
    else
        return finish([&] { return handler(); });
}

} // namespace TaskTreeInternal

// A task of type Task (Process, Async<R>, ...) run through its Adapter. The setup handler may
// take Task & and answer SetupResult; the done handler may take const Task & and DoneWith and
// answer DoneResult. Either may be left out.
template<typename Task, typename Adapter = TaskAdapter<Task>>
class QCustomTask final : public ExecutableItem
{
public:
    template<typename SetupHandler = std::nullptr_t, typename DoneHandler = std::nullptr_t>
    QCustomTask(SetupHandler &&setup = nullptr, DoneHandler &&done = nullptr,
                CallDoneIf callDoneIf = CallDoneIf::SuccessOrError)
        : ExecutableItem(taskItem(
            [] { return new Adapter; }, wrapSetup(std::forward<SetupHandler>(setup)),
            wrapDone(std::forward<DoneHandler>(done)), callDoneIf))
    { }

private:
    template<typename Handler>
    static TaskSetupHandler wrapSetup(Handler &&handler)
    {
        if constexpr (std::is_same_v<std::decay_t<Handler>, std::nullptr_t>)
            return {};
        else
            return [handler = std::forward<Handler>(handler)](TaskInterface &iface) {
                return TaskTreeInternal::callSetup(handler, *static_cast<Adapter &>(iface).task());
            };
    }

    template<typename Handler>
    static TaskDoneHandler wrapDone(Handler &&handler)
    {
        if constexpr (std::is_same_v<std::decay_t<Handler>, std::nullptr_t>)
            return {};
        else
            return [handler = std::forward<Handler>(handler)](const TaskInterface &iface,
                                                              DoneWith doneWith) {
                return TaskTreeInternal::callDone(
                    handler, *static_cast<const Adapter &>(iface).task(), doneWith);
            };
    }
};

// A handler of the enclosing group that runs when it starts; it may answer SetupResult.
template<typename Handler>
GroupItem onGroupSetup(Handler &&handler)
{
    return GroupItem::groupHandler(
        [handler = std::forward<Handler>(handler)] {
            return TaskTreeInternal::callSetup(handler);
        },
        {});
}

// A handler of the enclosing group that runs when it ends; it may take DoneWith and answer
// DoneResult or bool, which then is the group's outcome.
template<typename Handler>
GroupItem onGroupDone(Handler &&handler, CallDoneIf callDoneIf = CallDoneIf::SuccessOrError)
{
    return GroupItem::groupHandler(
        {},
        [handler = std::forward<Handler>(handler)](DoneWith doneWith) {
            return TaskTreeInternal::callDone(handler, TaskTreeInternal::NoTask(), doneWith);
        },
        callDoneIf);
}

// If (condition) >> Then {...} >> Else {...}: runs the condition, then the Then items when it
// succeeded and the Else items otherwise (none: success). The whole fails or succeeds as the
// branch that ran.
class TARNIX_HOST_EXPORT Then
{
public:
    Then(std::initializer_list<GroupItem> items) : m_items(items) { }
    Then(const QList<GroupItem> &items) : m_items(items) { }

private:
    friend class If;
    QList<GroupItem> m_items;
};

class TARNIX_HOST_EXPORT Else
{
public:
    Else(std::initializer_list<GroupItem> items) : m_items(items) { }
    Else(const QList<GroupItem> &items) : m_items(items) { }

private:
    friend class ThenItem;
    QList<GroupItem> m_items;
};

class TARNIX_HOST_EXPORT ThenItem : public ExecutableItem
{
public:
    ExecutableItem operator>>(const Else &otherwise) const;

private:
    friend class If;
    ThenItem(const QList<GroupItem> &condition, const QList<GroupItem> &then);
    QList<GroupItem> m_conditionItems;
    QList<GroupItem> m_thenItems;
};

class TARNIX_HOST_EXPORT If
{
public:
    explicit If(const ExecutableItem &condition) : m_condition({condition}) { }
    ThenItem operator>>(const Then &then) const;

private:
    QList<GroupItem> m_condition;
};

// Runs a recipe on the thread it lives in. Destroying a running tree cancels it without
// emitting done().
class TARNIX_HOST_EXPORT TaskTree : public QObject
{
    Q_OBJECT

public:
    TaskTree();
    explicit TaskTree(const ExecutableItem &recipe);
    ~TaskTree() override;

    void setRecipe(const ExecutableItem &recipe);
    void start();
    // The running tasks are canceled; done(DoneWith::Cancel) follows before this returns.
    void cancel();
    bool isRunning() const;

    // Runs the recipe in a local event loop until it is done or the deadline passed (then it
    // is canceled).
    static DoneWith runBlocking(const ExecutableItem &recipe,
                                QDeadlineTimer deadline = QDeadlineTimer::Forever);

signals:
    void started();
    void done(Tarnix::DoneWith result);

private:
    void finish(DoneWith result);

    std::optional<ExecutableItem> m_recipe;
    std::unique_ptr<TaskTreeInternal::RuntimeNode> m_root;
    std::shared_ptr<TaskTreeInternal::RuntimeNode> m_lastRoot;
    bool m_emitDone = true;
};

} // namespace Tarnix
