// One download task's steps, its engine-side facts and its stored form; the list that holds tasks
// and the lists of every account.
#include "transfer/download/DownloadTask.h"
#include "transfer/download/AccountTaskLists.h"
#include "transfer/download/DownloadTaskList.h"

#include <gtest/gtest.h>

#include <memory>

namespace zelvo {
namespace {

using State = DownloadTask::State;

// Builds a record from which the DownloadTask constructor derives the wanted state. The sizes are
// fixed at 400 of 1000 bytes and the owner at "42", so tests can tell changed values from the
// starting ones.
DownloadRecord recordIn(State state, const QString& gid = QStringLiteral("a1")) {
    DownloadRecord r;
    r.taskId = gid;
    r.file.id = QStringLiteral("7");
    r.file.name = QStringLiteral("movie.mkv");
    r.file.size = 1000;
    r.totalBytes = 1000;
    r.downloadedBytes = 400;
    r.localPath = QStringLiteral("/downloads");
    r.outputName = QStringLiteral("movie.mkv");
    r.owner = QStringLiteral("42");
    r.createdAt = QDateTime(QDate(2024, 5, 1), QTime(10, 0));
    // There is no default branch, so a compiler that warns about unhandled enumerators points here
    // when State gains a value.
    switch (state) {
    case State::detached:
        // Being out of the engine is a flag beside the status, not a status of its own. A detached
        // task can therefore show as waiting, as here, or as paused.
        r.detached = true;
        r.status = DownloadStatus::waiting;
        break;
    case State::waiting:
        r.status = DownloadStatus::waiting;
        break;
    case State::active:
        r.status = DownloadStatus::downloading;
        break;
    case State::paused:
        r.status = DownloadStatus::paused;
        break;
    case State::complete:
        r.status = DownloadStatus::completed;
        break;
    case State::failed:
        r.status = DownloadStatus::failed;
        break;
    }
    return r;
}

// Walks a table of steps through moveTo. An accepted step must show in both the state and the
// record; a refused one must leave the two exactly as they were.
TEST(DownloadTask, StepsThatDoNotFitTheStateAreRefusedAndChangeNothing) {
    const struct {
        State from;
        State to;
        bool allowed;
    } cases[] = {
        // A restored task goes back into the engine, or stays paused where the engine refused to
        // let it go; it never jumps to running or to an end the engine did not report.
        {State::detached, State::waiting, true},
        {State::detached, State::paused, true},
        {State::detached, State::active, false},
        {State::detached, State::complete, false},
        {State::detached, State::failed, false},
        // Inside the engine the engine decides; only a paused task may leave it.
        {State::waiting, State::active, true},
        {State::active, State::waiting, true},
        {State::active, State::paused, true},
        {State::paused, State::active, true},
        {State::paused, State::detached, true},
        {State::active, State::detached, false},
        {State::waiting, State::detached, false},
        {State::active, State::complete, true},
        {State::waiting, State::failed, true},
        // An end is final.
        {State::complete, State::active, false},
        {State::complete, State::failed, false},
        {State::failed, State::waiting, false},
        {State::failed, State::detached, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(DownloadTask::stateName(c.from)) + " -> " + DownloadTask::stateName(c.to));
        // A fresh task for each pair, so no row depends on the step before it.
        DownloadTask task(recordIn(c.from));
        // Checks first that the record really produced the starting state; otherwise the row would
        // test some other step.
        ASSERT_EQ(task.state(), c.from);
        const DownloadRecord before = task.record();
        EXPECT_EQ(task.moveTo(c.to), c.allowed);
        // Comparing the whole record catches a refusal that has already altered a field, such as
        // the detached flag, before returning false.
        if (!c.allowed) {
            EXPECT_EQ(task.state(), c.from);
            EXPECT_EQ(task.record(), before);
            continue;
        }
        EXPECT_EQ(task.state(), c.to);
        // The record the lists show says the same as the state.
        EXPECT_EQ(DownloadTask(task.record()).state(), c.to);
        // The flag has to follow in both directions: set on paused to detached, cleared on
        // detached to waiting.
        EXPECT_EQ(task.record().detached, c.to == State::detached);
    }
}

// applyEngine takes progress, speed and state from a reading while the task is waiting. For a task
// that is detached or ended it returns false and touches nothing, since a late answer must not
// revive it.
TEST(DownloadTask, AnEngineReadingOfATaskThatLeftTheEngineIsIgnored) {
    // Reports a running task with 900 bytes, unlike the 400 in the records, so any part that gets
    // copied is noticed.
    DownloadRecord reading = recordIn(State::active);
    reading.downloadedBytes = 900;
    reading.speedText = QStringLiteral("1.0 MB/s");

    DownloadTask running(recordIn(State::waiting));
    // The reading does not carry this flag. It belongs to the client, so applying the reading must
    // not overwrite it.
    running.setUserPaused(true); // a pause accepted while the reading was on its way stays
    EXPECT_TRUE(running.applyEngine(reading));
    EXPECT_EQ(running.state(), State::active);
    EXPECT_EQ(running.record().downloadedBytes, 900);
    EXPECT_EQ(running.record().speedText, "1.0 MB/s");
    EXPECT_TRUE(running.record().userPaused);

    // The gid is "a1" in the reading and in these tasks alike, so it is the state that causes the
    // refusal, not a different gid.
    for (const State left : {State::detached, State::complete, State::failed}) {
        SCOPED_TRACE(DownloadTask::stateName(left));
        DownloadTask task(recordIn(left));
        const DownloadRecord before = task.record();
        EXPECT_FALSE(task.applyEngine(reading));
        EXPECT_EQ(task.record(), before);
    }
}

// settle() is a one-time claim: the first caller gets true and handles the end, and later callers
// get false. It does not itself end the task, which is why finish() is still accepted afterwards.
TEST(DownloadTask, AnEndIsSettledByItsFirstReaderOnly) {
    DownloadTask task(recordIn(State::active));
    EXPECT_TRUE(task.settle());
    EXPECT_FALSE(task.settle());
    const QDateTime at(QDate(2024, 5, 2), QTime(8, 30));
    // Asserted because the checks below read what finish() wrote: status, byte count and date.
    ASSERT_TRUE(task.finish(1000, QStringLiteral("2.0 MB/s"), 1.0, at));
    EXPECT_EQ(task.record().status, DownloadStatus::completed);
    EXPECT_EQ(task.record().downloadedBytes, 1000);
    EXPECT_EQ(task.record().completedAt, at);
    // fail() obeys the same rule as moveTo: complete has no way out.
    EXPECT_FALSE(task.fail()) << "a finished task does not fail afterwards";
    EXPECT_EQ(task.state(), State::complete);
}

// sampleSpeed compares a byte count with the previous sample and returns bytes per second, or
// nothing when the two cannot be compared.
TEST(DownloadTask, SpeedIsMeasuredBetweenTwoSamples) {
    DownloadTask task(recordIn(State::active));
    const QDateTime t0(QDate(2024, 5, 1), QTime(10, 0));
    EXPECT_FALSE(task.sampleSpeed(1000, t0).has_value()) << "nothing to compare with yet";
    // 2000 more bytes in half a second make 4000 per second. The values are exact in binary, so a
    // plain comparison works.
    EXPECT_EQ(task.sampleSpeed(3000, t0.addMSecs(500)), 4000.0);
    // The lower count gives no speed but still becomes the new base. The next check shows it: 5000
    // at the same moment finds no time passed, whereas against the old base of 3000 half a second
    // earlier it would give 4000.
    EXPECT_FALSE(task.sampleSpeed(2000, t0.addMSecs(1000)).has_value())
        << "fewer bytes: the engine restarted";
    EXPECT_FALSE(task.sampleSpeed(5000, t0.addMSecs(1000)).has_value()) << "no time passed";
    // Without this the last call would find a sample one second older and return a speed.
    task.forgetSpeedSample();
    EXPECT_FALSE(task.sampleSpeed(9000, t0.addMSecs(2000)).has_value());
}

// Back in the engine under a new gid, nothing the engine knew of the old gid carries over: a speed
// measured across the gap, a cooldown or an expired address would be wrong for the new task.
TEST(DownloadTask, AttachingGivesANewGidFreshEngineFacts) {
    const QDateTime t0(QDate(2024, 5, 1), QTime(10, 0));
    // Starts paused because detach() is refused in the other engine states. The setters below then
    // fill the facts that attach() has to clear or replace.
    DownloadTask task(recordIn(State::paused));
    task.setUserPaused(true);
    task.sampleSpeed(400, t0);
    task.setLastControlAt(t0);
    task.setAddressExpiry(123);
    task.setLocalFilePath(QStringLiteral("/downloads/movie.mkv"));
    // Detaching changes where the task lives, not what the lists show, so the status stays paused.
    ASSERT_TRUE(task.detach());
    EXPECT_EQ(task.record().status, DownloadStatus::paused) << "shown as it was while out of the engine";
    // Marks the return as under way; attach() must clear it, or the task would go on looking as if
    // it were being handed over.
    task.setReattaching(true);

    const QDateTime at = t0.addSecs(3600);
    // Takes the new gid, output name, file path and address expiry. With nullopt for the expiry,
    // the old value 123 must disappear rather than stay.
    ASSERT_TRUE(task.attach(QStringLiteral("b2"), QStringLiteral("movie (1).mkv"),
                            QStringLiteral("/downloads/movie (1).mkv"), std::nullopt, at, true));
    EXPECT_EQ(task.gid(), "b2");
    // Waiting, not active: that the task runs is for a later engine reading to say.
    EXPECT_EQ(task.state(), State::waiting);
    EXPECT_FALSE(task.record().detached);
    EXPECT_FALSE(task.record().userPaused);
    EXPECT_EQ(task.record().outputName, "movie (1).mkv");
    // The 400 bytes counted under the old gid are dropped; the new task counts from zero.
    EXPECT_EQ(task.record().downloadedBytes, 0);
    EXPECT_EQ(task.lastControlAt(), at);
    EXPECT_EQ(task.localFilePath(), "/downloads/movie (1).mkv");
    EXPECT_FALSE(task.addressExpiry().has_value());
    EXPECT_FALSE(task.reattaching());
    // Had the sample of 400 bytes survived, this call would return about 0.03 bytes per second,
    // measured over the hour out of the engine.
    EXPECT_FALSE(task.sampleSpeed(500, at.addSecs(1)).has_value());

    // The second attach() meets a waiting task and is refused before anything changes, so the gid
    // stays "b2".
    EXPECT_FALSE(
        task.attach(QStringLiteral("c3"), QStringLiteral("x"), QStringLiteral("/x"), std::nullopt, at, false))
        << "a task in the engine is not added twice";
    EXPECT_EQ(task.gid(), "b2");
}

// holdDetached() records a pause without involving the engine: the task stays detached but shows
// as paused by the user. returnToEngine() then leads to the paused state, whereas attach() leads
// to waiting under a new gid.
TEST(DownloadTask, OnlyADetachedTaskIsPausedInPlaceOrReturnedToTheEngine) {
    DownloadTask restored(recordIn(State::detached));
    EXPECT_TRUE(restored.holdDetached());
    EXPECT_EQ(restored.state(), State::detached);
    EXPECT_EQ(restored.record().status, DownloadStatus::paused);
    EXPECT_TRUE(restored.record().userPaused);
    EXPECT_TRUE(restored.returnToEngine());
    EXPECT_EQ(restored.state(), State::paused);

    // The same calls on a running task must fail without a trace, hence the comparison of the
    // whole record.
    DownloadTask running(recordIn(State::active));
    const DownloadRecord before = running.record();
    EXPECT_FALSE(running.holdDetached());
    EXPECT_FALSE(running.returnToEngine());
    EXPECT_FALSE(running.detach()) << "only a paused task leaves the engine";
    EXPECT_EQ(running.record(), before);
}

// adopt() gives an owner to a task that has none and refuses once there is one, so a second
// account cannot take it over.
TEST(DownloadTask, AnOwnerlessTaskIsAdoptedOnce) {
    DownloadRecord r = recordIn(State::detached);
    r.owner.clear();
    DownloadTask task(r);
    // An empty owner is what marks a task as ownerless, so adopting with an empty name would
    // achieve nothing and is refused.
    EXPECT_FALSE(task.adopt(QString()));
    EXPECT_TRUE(task.adopt(QStringLiteral("42")));
    EXPECT_FALSE(task.adopt(QStringLiteral("43")));
    EXPECT_EQ(task.owner(), "42");
}

// Texts exactly as the client has been storing them: a client updated over them loads every one and
// writes it back unchanged, key order and time format included.
TEST(DownloadTask, StoredTextsLoadAndSaveBackIdentically) {
    // Unfinished texts load as detached whatever they say, because no engine has taken them on
    // yet; their "paused" value only chooses between paused and waiting. Finished texts are
    // shorter, without output name, progress, creation time or pause flag, and load as complete.
    const struct {
        const char* what;
        bool finished;
        const char* text;
        State state;
        DownloadStatus status;
    } cases[] = {
        {"paused by the user", false,
         R"({"taskId":"2089b05ecca3d829","fileId":"17","fileName":"报告.pdf","fileType":1,"fileCategory":5,)"
         R"("totalBytes":1048576,"localPath":"/home/u/Downloads/Zelvo云盘下载","completedAt":null,"thumbnail":null,)"
         R"("owner":"42","outputName":"报告 (1).pdf","downloadedBytes":524288,"createdAt":"2024-05-01T10:00:00.000",)"
         R"("paused":true})",
         State::detached, DownloadStatus::paused},
        {"running when the client stopped", false,
         R"({"taskId":"0000000000000003","fileId":"3","fileName":"a.iso","fileType":1,"fileCategory":9,)"
         R"("totalBytes":0,"localPath":"/d","completedAt":null,"thumbnail":"https://t.example/3.jpg",)"
         R"("owner":"7","outputName":"a.iso","downloadedBytes":0,"createdAt":"2023-12-31T23:59:59.999",)"
         R"("paused":false})",
         State::detached, DownloadStatus::waiting},
        {"finished", true,
         R"({"taskId":"c0ffee0000000001","fileId":"99","fileName":"song.mp3","fileType":1,"fileCategory":2,)"
         R"("totalBytes":5,"localPath":"/home/u/音乐","completedAt":"2024-02-29T07:08:09.010","thumbnail":null,)"
         R"("owner":"42"})",
         State::complete, DownloadStatus::completed},
        {"finished without a date", true,
         R"({"taskId":"noDate","fileId":"7","fileName":"n.txt","fileType":1,"fileCategory":5,"totalBytes":7,)"
         R"("localPath":"/d","completedAt":null,"thumbnail":null,"owner":""})",
         State::complete, DownloadStatus::completed},
    };
    // Later than the dates in the texts, so a value filled in from it and written back would show
    // as a difference.
    const QDateTime now(QDate(2025, 1, 1), QTime(12, 0));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The texts hold Chinese names as UTF-8 bytes, so they are decoded explicitly.
        const QString text = QString::fromUtf8(c.text);
        const DownloadTask task =
            c.finished ? DownloadTask::fromFinishedText(text, now) : DownloadTask::fromActiveText(text, now);
        EXPECT_EQ(task.state(), c.state);
        EXPECT_EQ(task.record().status, c.status);
        // A comparison of text, not of parsed JSON: a reordered key, a null turned into a date or
        // lost milliseconds would fail it.
        EXPECT_EQ(c.finished ? task.finishedText() : task.activeText(), text);
        // And again from what was written: nothing drifts from one run to the next.
        const DownloadTask again = c.finished ? DownloadTask::fromFinishedText(task.finishedText(), now)
                                              : DownloadTask::fromActiveText(task.activeText(), now);
        // The record is compared as well, since the text alone would not reveal a field that is
        // loaded differently the second time.
        EXPECT_EQ(again.record(), task.record());
    }
}

// Decoding throws rather than returning a half-filled task, so a caller that loads stored texts
// has to be ready to catch. The inputs are broken JSON, an object without a file id, and a
// finished text read as an unfinished one.
TEST(DownloadTask, AStoredTextThatDoesNotDecodeIsRejected) {
    const QDateTime now(QDate(2025, 1, 1), QTime(12, 0));
    EXPECT_ANY_THROW(DownloadTask::fromFinishedText(QStringLiteral("{not json"), now));
    EXPECT_ANY_THROW(
        DownloadTask::fromFinishedText(QStringLiteral(R"({"taskId":"x","fileName":"no id"})"), now));
    // A finished text lacks what an unfinished task needs to continue into its file.
    EXPECT_ANY_THROW(DownloadTask::fromActiveText(
        QStringLiteral(R"({"taskId":"x","fileId":"1","fileName":"n","fileType":1,"fileCategory":5,)"
                       R"("totalBytes":1,"localPath":"/d","completedAt":null,"thumbnail":null,"owner":""})"),
        now));
}

// The list has an order and a lookup by gid, and both must agree after adding, removing and a
// change of gid.
TEST(DownloadTaskList, KeepsOrderFindsByGidAndFollowsANewGid) {
    DownloadTaskList list;
    // Detached, because the attach() further down is accepted only from that state.
    const auto a = std::make_shared<DownloadTask>(recordIn(State::detached, QStringLiteral("a")));
    const auto b = std::make_shared<DownloadTask>(recordIn(State::active, QStringLiteral("b")));
    const auto c = std::make_shared<DownloadTask>(recordIn(State::waiting, QStringLiteral("c")));
    list.append(a);
    list.append(b);
    // Goes in front of the two already there, giving c, a, b.
    list.prepend(c);
    QStringList order;
    for (const auto& task : list)
        order << task->gid();
    EXPECT_EQ(order, (QStringList{"c", "a", "b"}));
    EXPECT_EQ(list.find("b"), b);
    EXPECT_EQ(list.find("x"), nullptr);

    // attach() changes the gid inside the task, which the list's lookup does not learn from it.
    // rekeyed() therefore follows, with the old gid; the new one is read from the task.
    ASSERT_TRUE(a->attach(QStringLiteral("a2"), QStringLiteral("o"), QStringLiteral("/o"), std::nullopt,
                          QDateTime::currentDateTime(), false));
    list.rekeyed(QStringLiteral("a"), a.get());
    EXPECT_EQ(list.find("a"), nullptr);
    EXPECT_EQ(list.find("a2"), a);
    EXPECT_EQ(list.records().at(1).taskId, "a2") << "the task keeps its place";

    // The result says whether anything was removed, so repeating the call gives false.
    EXPECT_TRUE(list.removeAll("b"));
    EXPECT_FALSE(list.removeAll("b"));
    EXPECT_EQ(list.size(), 2);
    // Asks for this very object, not for its gid.
    EXPECT_FALSE(list.contains(b.get()));
}

// Two stored records with one gid are both kept; the first answers to the gid until it goes.
TEST(DownloadTaskList, TwoTasksOfOneGidAreBothKept) {
    DownloadTaskList list;
    const auto first = std::make_shared<DownloadTask>(recordIn(State::complete, QStringLiteral("g")));
    const auto second = std::make_shared<DownloadTask>(recordIn(State::complete, QStringLiteral("g")));
    const auto other = std::make_shared<DownloadTask>(recordIn(State::complete, QStringLiteral("h")));
    list.append(first);
    list.append(second);
    list.append(other);
    EXPECT_EQ(list.size(), 3);
    // find() returns the earlier of the two; contains() goes by object and so still sees the
    // second.
    EXPECT_EQ(list.find("g"), first);
    EXPECT_TRUE(list.contains(second.get()));
    // Cuts from the end: of g, g, h the last goes, and its gid must no longer be found.
    list.truncate(2);
    EXPECT_EQ(list.find("h"), nullptr);
    EXPECT_EQ(list.find("g"), first);
    // One call removes both tasks of the gid, which leaves the list empty.
    EXPECT_TRUE(list.removeAll("g"));
    EXPECT_TRUE(list.isEmpty());
}

// An active task with the given owner; an empty owner makes it one that adopt() can assign.
std::shared_ptr<DownloadTask> ownedTask(const QString& gid, const QString& owner) {
    DownloadRecord r = recordIn(State::active, gid);
    r.owner = owner;
    return std::make_shared<DownloadTask>(std::move(r));
}

// The gids in list order, so that a single comparison checks both content and order.
QStringList gidsOf(const DownloadTaskList& list) {
    QStringList gids;
    for (const auto& task : list)
        gids << task->gid();
    return gids;
}

// Each task goes to its owner's list; one account's list never shows, loses or truncates another's.
TEST(AccountTaskLists, EachAccountHasItsOwnList) {
    AccountTaskLists lists;
    // Added in mixed order on purpose. The prepend of a2 must move ahead of a1 in A's list and
    // leave B's alone.
    lists.append(ownedTask("a1", "A"));
    lists.append(ownedTask("b1", "B"));
    lists.prepend(ownedTask("a2", "A"));
    lists.append(ownedTask("b2", "B"));
    EXPECT_EQ(gidsOf(lists.of("A")), (QStringList{"a2", "a1"}));
    EXPECT_EQ(gidsOf(lists.of("B")), (QStringList{"b1", "b2"}));
    // An account without tasks gets an empty list, so callers need no separate check.
    EXPECT_TRUE(lists.of("C").isEmpty());
    // Found by gid whoever owns it; stored account after account.
    EXPECT_EQ(lists.find("b2")->owner(), "B");
    EXPECT_EQ(lists.find("zz"), nullptr);
    // The tasks come grouped by account, not in the order they were added, which was a1, b1, a2,
    // b2.
    QStringList all;
    for (const auto& task : lists.all())
        all << task->gid();
    EXPECT_EQ(all, (QStringList{"a2", "a1", "b1", "b2"}));

    EXPECT_FALSE(lists.removeAll("A", "b1")) << "an account removes only its own";
    EXPECT_TRUE(lists.removeAll("B", "b1"));
    // Keeps the first entry of A's list, a2, and leaves B's list as it is.
    lists.truncate("A", 1);
    EXPECT_EQ(gidsOf(lists.of("A")), QStringList{"a2"});
    EXPECT_EQ(gidsOf(lists.of("B")), QStringList{"b2"});
    // Without an account the gid is looked up across owners, unlike the two calls above.
    EXPECT_TRUE(lists.removeAll("b2"));
    EXPECT_TRUE(lists.of("B").isEmpty());
}

// Tasks stored before owners go, after the account's own, to the first account that adopts them.
TEST(AccountTaskLists, OwnerlessTasksGoToOneAccount) {
    AccountTaskLists lists;
    // The ownerless tasks are placed around "mine", so the expected order shows that they move
    // behind it and keep their own order: mine, old1, old2.
    lists.append(ownedTask("old1", ""));
    lists.append(ownedTask("mine", "A"));
    lists.append(ownedTask("old2", ""));
    EXPECT_FALSE(lists.adopt(""));
    EXPECT_TRUE(lists.adopt("A"));
    EXPECT_EQ(gidsOf(lists.of("A")), (QStringList{"mine", "old1", "old2"}));
    // Adoption is written into the task itself, not just into the list that holds it.
    EXPECT_EQ(lists.find("old2")->owner(), "A");
    EXPECT_TRUE(lists.of("").isEmpty());
    // Nothing ownerless is left after A, so B gets false and an empty list.
    EXPECT_FALSE(lists.adopt("B"));
    EXPECT_TRUE(lists.of("B").isEmpty());
}

// A task that takes a new gid is found under it in its owner's list.
TEST(AccountTaskLists, FollowsANewGid) {
    AccountTaskLists lists;
    // Its owner is "42" from recordIn, which decides the list it goes to.
    const auto task = std::make_shared<DownloadTask>(recordIn(State::detached, QStringLiteral("old")));
    lists.append(task);
    ASSERT_TRUE(task->attach(QStringLiteral("new"), QStringLiteral("o"), QStringLiteral("/o"), std::nullopt,
                             QDateTime::currentDateTime(), false));
    // Must come after attach(), which has already replaced the gid in the task. Both the lookup
    // across accounts and the one in the owner's list have to follow.
    lists.rekeyed(QStringLiteral("old"), task.get());
    EXPECT_EQ(lists.find("new"), task);
    EXPECT_EQ(lists.find("old"), nullptr);
    EXPECT_EQ(lists.of(task->owner()).find("new"), task);
}

} // namespace
} // namespace zelvo
