/*
 * Turns a recipe into a tree of running nodes and drives it one child at a time. TaskTree wraps
 * the recipe in a root group; a group sorts its items into storages, handlers, a policy and
 * children, and creates a child's node when its turn comes. A node's result travels up through
 * onDone to its parent, which goes on or ends, until the root's report makes TaskTree emit done().
 * Handlers run with the storage values of the groups around them pushed on a per-thread stack.
 * onDone has to be set before start(), because a node may end inside it.
 */
#include "tasktree.h"

#include <host/tarnixassert.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QHash>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <vector>

namespace Tarnix {

DoneResult toDoneResult(bool success)
{
    return success ? DoneResult::Success : DoneResult::Error;
}

TaskInterface::TaskInterface() = default;
TaskInterface::~TaskInterface() = default;

namespace TaskTreeInternal {

// Shared by the copies of one Storage and by the recipe items made from it. Its address is the key
// under which handlers find the current value, so a captured copy reaches the same data.
struct StorageData
{
    StorageBase::Constructor constructor;
    StorageBase::Destructor destructor;
    // Handed out, after the assertion, to a handler that runs outside the storage's group.
    void *spare = nullptr;

    ~StorageData()
    {
        if (spare)
            destructor(spare);
    }
};

// Shared by the copies of a task item, so a recipe that is run twice calls the same handler
// objects, while create makes a new adapter for each run. setup and done may be empty and are
// tested before use.
struct TaskData
{
    GroupItem::TaskCreateHandler create;
    GroupItem::TaskSetupHandler setup;
    GroupItem::TaskDoneHandler done;
    CallDoneIf callDoneIf = CallDoneIf::SuccessOrError;
};

struct ConditionData
{
    QList<GroupItem> condition;
    QList<GroupItem> then;
    std::optional<QList<GroupItem>> otherwise;
};

// The values that the handlers running now on this thread see, innermost last.
static thread_local QHash<const StorageData *, std::vector<void *>> activeValues;

void *activeStorage(const StorageData *storage)
{
    // constFind leaves the table unchanged when the storage has no entry. The last value belongs
    // to the innermost active group, also when a handler runs another tree that holds the same
    // storage.
    const auto it = activeValues.constFind(storage);
    if (it != activeValues.constEnd() && !it->empty())
        return it->back();
    TARNIX_ASSERT_STRING("storage used outside of its group");
    auto data = const_cast<StorageData *>(storage);
    // The spare is made once and kept for the life of the storage data, because Storage::operator*
    // dereferences the pointer without a test. Values written to it stay visible to later accesses
    // from outside.
    if (!data->spare)
        data->spare = data->constructor();
    return data->spare;
}

static bool shouldCallDone(CallDoneIf callDoneIf, DoneWith doneWith)
{
    switch (callDoneIf) {
    case CallDoneIf::SuccessOrError:
        return true;
    case CallDoneIf::Success:
        return doneWith == DoneWith::Success;
    case CallDoneIf::Error:
        // Cancel counts as an error here, so a handler registered for Error also runs when its
        // task or group is canceled.
        return doneWith != DoneWith::Success;
    }
    return true;
}

static DoneWith toDoneWith(DoneResult result)
{
    return result == DoneResult::Success ? DoneWith::Success : DoneWith::Error;
}

// One running item. It reports its end once through onDone, which may come from inside
// start() or cancel(); cancel() always ends it before returning.
class RuntimeNode
{
public:
    explicit RuntimeNode(RuntimeGroup *scope) : m_scope(scope) { }
    virtual ~RuntimeNode() = default;
    virtual void start() = 0;
    virtual void cancel() = 0;

    std::function<void(DoneWith)> onDone;

protected:
    void report(DoneWith result)
    {
        // A second report is dropped, so the parent advances once per child. onDone is called
        // without a test, and an empty std::function would throw.
        if (m_reported)
            return;
        m_reported = true;
        onDone(result);
    }
    // While one lives, handlers see the values of the group's storages and those around it.
    class Activation
    {
    public:
        explicit Activation(RuntimeGroup *group);
        ~Activation();

    private:
        RuntimeGroup *const m_group;
    };

    // The handlers of this node see the storages of every group around it.
    virtual RuntimeGroup *storageScope() { return m_scope; }
    template<typename F>
    auto withStorages(F &&f)
    {
        // The activation outlives the call of f and pops the values when this scope is left, also
        // by an exception.
        Activation activation(storageScope());
        return f();
    }

    static std::unique_ptr<RuntimeNode> createNode(const GroupItem &item, RuntimeGroup *scope);

    RuntimeGroup *const m_scope;

private:
    bool m_reported = false;
};

// Runs its children in order and owns the storage values of this run. start() makes the values,
// calls the setup handlers and enters runNext(); every end goes through finish(), which calls the
// done handlers, destroys the values and reports, in that order.
class RuntimeGroup final : public RuntimeNode
{
public:
    RuntimeGroup(const QList<GroupItem> &items, RuntimeGroup *scope) : RuntimeNode(scope)
    {
        collect(items);
    }

    ~RuntimeGroup() override { releaseStorages(); }

    void start() override
    {
        // The values have to exist before the setup handlers run, as these are where a storage is
        // usually filled.
        for (const auto &storage : std::as_const(m_storages))
            m_values.push_back({storage.get(), storage->constructor()});
        m_running = true;
        for (const GroupItem::GroupSetupHandler &setup : std::as_const(m_setupHandlers)) {
            // A setup handler that stops the group skips the remaining setup handlers and all
            // children, but finish() still calls the group's done handlers. A task whose setup
            // stops it gets no done call.
            const SetupResult answer = withStorages([&] { return setup(); });
            if (answer == SetupResult::StopWithSuccess)
                return finish(DoneWith::Success);
            if (answer == SetupResult::StopWithError)
                return finish(DoneWith::Error);
        }
        runNext();
    }

    void cancel() override
    {
        if (!m_running)
            return;
        m_canceling = true;
        if (m_current)
            m_current->cancel(); // its report finishes the group
        else
            finish(DoneWith::Cancel);
    }

    // Pushes (push true) or pops this group's values and those of the groups around it.
    void activate(bool push)
    {
        // Outer groups push first, so a storage held by both an outer and an inner group shows the
        // inner value on top. Pushes and pops match only if m_values stays the same in between,
        // which is why the values are released after the handlers have returned.
        if (m_scope)
            m_scope->activate(push);
        for (const auto &[storage, value] : m_values) {
            if (push)
                activeValues[storage].push_back(value);
            else
                activeValues[storage].pop_back();
        }
    }

private:
    // A group's own handlers see its own storages too, whereas a task's handlers start at the
    // group that contains the task.
    RuntimeGroup *storageScope() override { return this; }
    void collect(const QList<GroupItem> &items);

    void runNext()
    {
        while (m_next < m_children.size()) {
            // m_next moves on before the child starts, so a later re-entry through onDone
            // continues with the following child.
            const GroupItem &item = m_children.at(m_next++);
            m_finished.push_back(createNode(item, this));
            RuntimeNode *node = m_finished.back().get();
            m_current = node;
            m_startingChild = true;
            m_syncResult.reset();
            // A child that ends from inside start() is handled by this loop, not by recursion.
            node->onDone = [this](DoneWith result) {
                // While start() is on the stack the result is only stored, and the loop below
                // picks it up. Later results arrive from a signal or from cancel() and re-enter
                // runNext() here.
                if (m_startingChild)
                    m_syncResult = result;
                else if (afterChild(result))
                    runNext();
            };
            node->start();
            m_startingChild = false;
            // No stored result means that the child is still running, so control goes back to the
            // caller until its onDone fires.
            if (!m_syncResult)
                return;
            if (!afterChild(*m_syncResult))
                return;
        }
        finish(m_failed ? DoneWith::Error : DoneWith::Success);
    }

    // False when the group has ended.
    bool afterChild(DoneWith result)
    {
        m_current = nullptr;
        // A cancel overrides whatever the child reported and the policy, so no further child
        // starts.
        if (m_canceling || result == DoneWith::Cancel) {
            finish(DoneWith::Cancel);
            return false;
        }
        if (result == DoneWith::Error) {
            // Take children that end with Success, Error, Success. StopOnError ends at the second
            // and the third is not created. ContinueOnError runs all three and m_failed makes
            // runNext() finish with Error. FinishAllAndSuccess runs all three and finishes with
            // Success.
            switch (m_policy) {
            case WorkflowPolicy::StopOnError:
                finish(DoneWith::Error);
                return false;
            case WorkflowPolicy::ContinueOnError:
                m_failed = true;
                break;
            case WorkflowPolicy::FinishAllAndSuccess:
                break;
            }
        }
        return true;
    }

    void finish(DoneWith result)
    {
        m_running = false;
        DoneWith outcome = result;
        for (const auto &[done, callDoneIf] : std::as_const(m_doneHandlers)) {
            if (!shouldCallDone(callDoneIf, result))
                continue;
            // Each handler gets the original result, not the previous answer, and the last one
            // called decides. With result Error, a first handler answering Success and a second
            // returning nothing, callDone() gives Error for the second, so the group ends with
            // Error. After a cancel the answers are ignored.
            const DoneResult answer = withStorages([&] { return done(result); });
            if (result != DoneWith::Cancel)
                outcome = toDoneWith(answer);
        }
        // Values go before the report, because reporting may start the parent's next child or end
        // the whole tree at once.
        releaseStorages();
        report(outcome);
    }

    void releaseStorages()
    {
        for (const auto &[storage, value] : m_values)
            storage->destructor(value);
        // Clearing keeps the destructor, which calls this again, from deleting the values twice.
        m_values.clear();
    }

    QList<GroupItem> m_children;
    QList<std::shared_ptr<StorageData>> m_storages;
    QList<GroupItem::GroupSetupHandler> m_setupHandlers;
    QList<std::pair<GroupItem::GroupDoneHandler, CallDoneIf>> m_doneHandlers;
    WorkflowPolicy m_policy = WorkflowPolicy::StopOnError;

    std::vector<std::pair<StorageData *, void *>> m_values;
    // Ended children stay until the group goes: one may still be on the stack.
    std::vector<std::unique_ptr<RuntimeNode>> m_finished;
    RuntimeNode *m_current = nullptr;
    qsizetype m_next = 0;
    std::optional<DoneWith> m_syncResult;
    bool m_startingChild = false;
    bool m_running = false;
    bool m_canceling = false;
    bool m_failed = false;
};

RuntimeNode::Activation::Activation(RuntimeGroup *group) : m_group(group)
{
    if (m_group)
        m_group->activate(true);
}

RuntimeNode::Activation::~Activation()
{
    if (m_group)
        m_group->activate(false);
}

// Runs one custom task through an adapter that it creates in start() and owns. m_task is set only
// while the task is in use, so a null there means not started or already ended.
class RuntimeTask final : public RuntimeNode
{
public:
    RuntimeTask(const std::shared_ptr<TaskData> &data, RuntimeGroup *scope)
        : RuntimeNode(scope), m_data(data)
    { }

    ~RuntimeTask() override { delete m_task; }

    void start() override
    {
        m_task = m_data->create();
        if (m_data->setup) {
            const SetupResult answer = withStorages([&] { return m_data->setup(*m_task); });
            if (answer != SetupResult::Continue) {
                dropTask(true);
                report(answer == SetupResult::StopWithSuccess ? DoneWith::Success
                                                              : DoneWith::Error);
                return;
            }
        }
        // The task is also the context object, so the connection goes away with it. Connecting has
        // to precede start(), since a task may emit done() from inside it.
        QObject::connect(m_task, &TaskInterface::done, m_task,
                         [this](DoneResult result) { end(toDoneWith(result)); });
        m_task->start();
    }

    void cancel() override
    {
        if (m_task)
            end(DoneWith::Cancel);
    }

private:
    void end(DoneWith result)
    {
        // Disconnecting first keeps a further done(), from the handler or from the task's
        // destruction, from entering end() again.
        QObject::disconnect(m_task, &TaskInterface::done, m_task, nullptr);
        DoneWith outcome = result;
        if (m_data->done && shouldCallDone(m_data->callDoneIf, result)) {
            // The handler runs while the task still exists, so it can read results from it.
            const DoneResult answer = withStorages([&] { return m_data->done(*m_task, result); });
            if (result != DoneWith::Cancel)
                outcome = toDoneWith(answer);
        }
        dropTask(result == DoneWith::Cancel);
        report(outcome);
    }

    // A task that ended may be emitting done() right now, so it goes later; a canceled one is
    // destroyed at once, which stops it.
    void dropTask(bool now)
    {
        TaskInterface *task = std::exchange(m_task, nullptr);
        if (now)
            delete task;
        else if (task->thread()->eventDispatcher())
            task->deleteLater();
        else
            m_orphan.reset(task);
    }

    std::shared_ptr<TaskData> m_data;
    TaskInterface *m_task = nullptr;
    std::unique_ptr<TaskInterface> m_orphan;
};

// Runs the condition and then at most one branch, each as a group of its own. Storages, handlers
// and policy listed in one part therefore apply to that part alone; a storage that both condition
// and branch need belongs in a group around them.
class RuntimeCondition final : public RuntimeNode
{
public:
    RuntimeCondition(const std::shared_ptr<ConditionData> &data, RuntimeGroup *scope)
        : RuntimeNode(scope), m_data(data)
    { }

    void start() override { run(m_data->condition, [this](DoneWith result) { decided(result); }); }

    void cancel() override
    {
        if (RuntimeNode *node = m_current)
            node->cancel();
    }

private:
    void decided(DoneWith result)
    {
        if (result == DoneWith::Cancel)
            return report(result);
        if (result == DoneWith::Success)
            return run(m_data->then, [this](DoneWith r) { report(r); });
        // A failed condition is not a failure of the item: it selects Else, and without an Else
        // the item succeeds.
        if (m_data->otherwise)
            return run(*m_data->otherwise, [this](DoneWith r) { report(r); });
        report(DoneWith::Success);
    }

    void run(const QList<GroupItem> &items, std::function<void(DoneWith)> next)
    {
        m_nodes.push_back(std::make_unique<RuntimeGroup>(items, m_scope));
        RuntimeNode *node = m_nodes.back().get();
        m_current = node;
        node->onDone = [this, next = std::move(next)](DoneWith result) {
            // Reset before next(), because next() may start a branch that sets m_current again.
            // The ended node stays in m_nodes, as its onDone is still executing.
            m_current = nullptr;
            next(result);
        };
        node->start();
    }

    std::shared_ptr<ConditionData> m_data;
    std::vector<std::unique_ptr<RuntimeNode>> m_nodes;
    RuntimeNode *m_current = nullptr;
};

// Sorts the items by kind, so handlers, storages and policy take effect for the whole group
// wherever they stand among the children. Nested lists are merged into this group.
void RuntimeGroup::collect(const QList<GroupItem> &items)
{
    for (const GroupItem &item : items) {
        switch (item.m_kind) {
        case GroupItem::Kind::List:
            collect(item.m_children);
            break;
        case GroupItem::Kind::Group:
        case GroupItem::Kind::Task:
        case GroupItem::Kind::Condition:
            m_children.append(item);
            break;
        case GroupItem::Kind::Storage:
            // A storage listed twice gets a single value per run.
            if (!m_storages.contains(item.m_storage))
                m_storages.append(item.m_storage);
            break;
        case GroupItem::Kind::GroupHandler:
            if (item.m_groupSetup)
                m_setupHandlers.append(item.m_groupSetup);
            if (item.m_groupDone)
                m_doneHandlers.append({item.m_groupDone, item.m_callDoneIf});
            break;
        case GroupItem::Kind::Policy:
            // With several policies the last one listed wins.
            m_policy = item.m_policy;
            break;
        }
    }
}

std::unique_ptr<RuntimeNode> RuntimeNode::createNode(const GroupItem &item, RuntimeGroup *scope)
{
    switch (item.m_kind) {
    case GroupItem::Kind::Task:
        return std::make_unique<RuntimeTask>(item.m_task, scope);
    case GroupItem::Kind::Condition:
        return std::make_unique<RuntimeCondition>(item.m_condition, scope);
    // collect() keeps only groups, tasks and conditions as children, so what arrives here is a
    // group.
    default:
        return std::make_unique<RuntimeGroup>(item.m_children, scope);
    }
}

} // namespace TaskTreeInternal

using namespace TaskTreeInternal;

StorageBase::StorageBase(Constructor constructor, Destructor destructor)
    : m_data(std::make_shared<StorageData>())
{
    m_data->constructor = std::move(constructor);
    m_data->destructor = std::move(destructor);
}

void *StorageBase::activeValue() const
{
    return activeStorage(m_data.get());
}

GroupItem::GroupItem(Kind kind) : m_kind(kind) { }

GroupItem::GroupItem(const StorageBase &storage) : m_kind(Kind::Storage), m_storage(storage.m_data)
{ }

GroupItem::GroupItem(const QList<GroupItem> &items) : m_kind(Kind::List), m_children(items) { }

GroupItem::GroupItem(std::initializer_list<GroupItem> items)
    : m_kind(Kind::List), m_children(items)
{ }

GroupItem::~GroupItem() = default;

GroupItem GroupItem::groupHandler(const GroupSetupHandler &setup, const GroupDoneHandler &done,
                                  CallDoneIf callDoneIf)
{
    GroupItem item(Kind::GroupHandler);
    item.m_groupSetup = setup;
    item.m_groupDone = done;
    item.m_callDoneIf = callDoneIf;
    return item;
}

GroupItem GroupItem::workflow(WorkflowPolicy policy)
{
    GroupItem item(Kind::Policy);
    item.m_policy = policy;
    return item;
}

GroupItem GroupItem::taskItem(const TaskCreateHandler &create, const TaskSetupHandler &setup,
                              const TaskDoneHandler &done, CallDoneIf callDoneIf)
{
    GroupItem item(Kind::Task);
    item.m_task = std::make_shared<TaskData>(TaskData{create, setup, done, callDoneIf});
    return item;
}

GroupItem GroupItem::conditionItem(const QList<GroupItem> &condition, const QList<GroupItem> &then,
                                   const std::optional<QList<GroupItem>> &otherwise)
{
    GroupItem item(Kind::Condition);
    item.m_condition = std::make_shared<ConditionData>(ConditionData{condition, then, otherwise});
    return item;
}

Group::Group(const QList<GroupItem> &children) : ExecutableItem(Kind::Group)
{
    m_children = children;
}

Group::Group(std::initializer_list<GroupItem> children) : ExecutableItem(Kind::Group)
{
    m_children = children;
}

ThenItem::ThenItem(const QList<GroupItem> &condition, const QList<GroupItem> &then)
    : ExecutableItem(conditionItem(condition, then, std::nullopt)),
      m_conditionItems(condition),
      m_thenItems(then)
{ }

// Builds a new condition item from the lists kept for this purpose; the ThenItem itself is already
// a complete item without an Else.
ExecutableItem ThenItem::operator>>(const Else &otherwise) const
{
    return ExecutableItem(conditionItem(m_conditionItems, m_thenItems, otherwise.m_items));
}

ThenItem If::operator>>(const Then &then) const
{
    return ThenItem(m_condition, then.m_items);
}

TaskTree::TaskTree() = default;

TaskTree::TaskTree(const ExecutableItem &recipe) : m_recipe(recipe) { }

TaskTree::~TaskTree()
{
    // Canceling still calls the recipe's done handlers with Cancel; only the tree's own signal is
    // held back.
    m_emitDone = false;
    if (m_root)
        m_root->cancel();
}

void TaskTree::setRecipe(const ExecutableItem &recipe)
{
    // A running tree keeps its present recipe; the call is logged and has no other effect.
    TARNIX_ASSERT(!isRunning(), return );
    m_recipe = recipe;
}

void TaskTree::start()
{
    TARNIX_ASSERT(m_recipe, return );
    TARNIX_ASSERT(!isRunning(), return );
    m_lastRoot.reset();
    // The extra root group has no handlers and the default policy, so it passes the recipe's
    // outcome on unchanged and lets any executable item be the recipe.
    m_root = std::make_unique<RuntimeGroup>(QList<GroupItem>{*m_recipe}, nullptr);
    m_root->onDone = [this](DoneWith result) { finish(result); };
    emit started();
    m_root->start();
}

void TaskTree::cancel()
{
    if (m_root)
        m_root->cancel();
}

bool TaskTree::isRunning() const
{
    return bool(m_root);
}

// Giving up m_root comes before the signal, so isRunning() is already false in a slot connected to
// done().
void TaskTree::finish(DoneWith result)
{
    // The root may still be on the stack; it goes once control is back in the event loop.
    std::shared_ptr<RuntimeNode> root(m_root.release());
    if (QCoreApplication::instance())
        QMetaObject::invokeMethod(QCoreApplication::instance(), [root] {}, Qt::QueuedConnection);
    else
        m_lastRoot = root;
    if (m_emitDone)
        emit done(result);
}

DoneWith TaskTree::runBlocking(const ExecutableItem &recipe, QDeadlineTimer deadline)
{
    QEventLoop loop;
    TaskTree tree(recipe);
    std::optional<DoneWith> outcome;
    connect(&tree, &TaskTree::done, &loop, [&](DoneWith result) {
        outcome = result;
        loop.quit();
    });
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &tree, &TaskTree::cancel);
    // The timer fires only from an event loop. A recipe that ends inside start() without running
    // one thus returns its own outcome even if the deadline has already passed.
    if (!deadline.isForever())
        timer.start(std::max<qint64>(0, deadline.remainingTime()));
    tree.start();
    // quit() has no effect on a loop that is not yet running, so entering exec() after a
    // synchronous end would wait with nothing left to end it.
    if (!outcome)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    // The loop can also be ended from elsewhere, such as by the application quitting. The outcome
    // is then empty and Cancel is returned, while the tree's destructor cancels what still runs.
    return outcome.value_or(DoneWith::Cancel);
}

} // namespace Tarnix
