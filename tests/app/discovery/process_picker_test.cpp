// The picker against this machine's real processes: a copy of a program, started by the test under a name
// of its own, must appear within one refresh.

#include "discovery/process_picker.h"

#include "platform/process/process_list.h"
#include "platform/process/process_name.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

using namespace tarnova;
namespace fs = std::filesystem;

extern char** environ;

namespace {

class Child {
public:
    explicit Child(const fs::path& program) {
        const std::string path = program.string();
        char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("30"), nullptr};
        if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) {
            pid = -1;
        }
    }
    ~Child() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    pid_t pid = -1;
};

class Picker : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("tarnova_picker_" + std::to_string(getpid()));
        fs::create_directories(folder);
        program = folder / "tarnova-picker-sleeper";
        fs::copy_file("/bin/sleep", program, fs::copy_options::overwrite_existing);
        chmod(program.c_str(), 0755);
    }
    void TearDown() override { fs::remove_all(folder); }

    int rowOf(const ProcessPicker& picker, const QString& path) {
        const auto& rows = picker.sourceModel()->entries();
        for (size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].exePath == path) {
                return int(i);
            }
        }
        return -1;
    }

    fs::path folder;
    fs::path program;
};

} // namespace

TEST(ProcessList, SeesAChildWithItsParent) {
    Child child("/bin/sleep");
    ASSERT_GT(child.pid, 0);
    std::error_code error;
    const auto processes = platform::listProcesses(error);
    ASSERT_TRUE(processes) << error.message();
    bool found = false;
    for (const auto& p : *processes) {
        if (p.pid == uint32_t(child.pid)) {
            found = true;
            EXPECT_EQ(p.parent_pid, platform::currentProcessId());
        }
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(platform::processImagePath(uint32_t(child.pid)),
              platform::widenUtf8(fs::canonical("/bin/sleep").string()));
    EXPECT_TRUE(platform::processImagePath(0).empty());
}

TEST_F(Picker, AChildAppearsWithinOneRefreshAndItsSelectionCarriesThePid) {
    ProcessPicker picker;
    picker.refreshInterval = 200;
    const QString self = QString::fromStdWString(platform::processImagePath(platform::currentProcessId()));
    picker.startMonitor();
    EXPECT_EQ(rowOf(picker, self), -1); // never the program itself

    Child first(program);
    ASSERT_GT(first.pid, 0);
    const QString path = QString::fromStdString(program.string());
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowOf(picker, path) >= 0; }, 2000));
    Child second(program);
    QTest::qWait(400);
    const int row = rowOf(picker, path);
    int rowsOfPath = 0;
    for (const auto& entry : picker.sourceModel()->entries()) {
        rowsOfPath += entry.exePath == path;
    }
    EXPECT_EQ(rowsOfPath, 1); // two processes of one executable: one row, with the first's id

    QSignalSpy count(&picker, &ProcessPicker::numSelectedProcessesChanged);
    auto* model = picker.sourceModel();
    ASSERT_TRUE(model->setData(model->index(row), Qt::Checked, Qt::CheckStateRole));
    ASSERT_TRUE(model->setData(model->index(row), Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(count.size(), 1);
    EXPECT_EQ(picker.numSelected(), 1);
    EXPECT_FALSE(model->setData(model->index(row), Qt::Checked, Qt::DisplayRole));
    const auto selected = picker.selected_processes();
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected[0].exePath, path);
    EXPECT_EQ(selected[0].pid, uint32_t(first.pid));

    const QString display = model->data(model->index(row), Qt::DisplayRole).toString();
    EXPECT_EQ(display, QStringLiteral("%1 (%1)").arg(model->entries()[size_t(row)].processName));
    EXPECT_EQ(model->data(model->index(row), Qt::DecorationRole).toString(), "image://icon/" + path);

    // The filter hides rows but not their selection; it ignores letter case.
    picker.setFilter(QStringLiteral("TARNOVA-PICKER"));
    auto* proxy = qobject_cast<QAbstractItemModel*>(picker.model());
    EXPECT_EQ(proxy->rowCount(), 1);
    picker.setFilter(QStringLiteral("no such process at all"));
    EXPECT_EQ(proxy->rowCount(), 0);
    EXPECT_EQ(picker.getSelectedProcesses(), QStringList{path});

    picker.stopMonitor();
    picker.startMonitor({path}); // leaves the running executable out
    EXPECT_EQ(rowOf(picker, path), -1);
    EXPECT_EQ(picker.numSelected(), 0);
    EXPECT_EQ(count.last().at(0).toInt(), 0);
    picker.stopMonitor();
}

TEST_F(Picker, ExclusionIsExactAndASecondStartChangesNothing) {
    Child child(program);
    ASSERT_GT(child.pid, 0);
    const QString path = QString::fromStdString(program.string());
    ProcessPicker picker;
    picker.startMonitor({path.toUpper()});
    EXPECT_GE(rowOf(picker, path), 0);
    picker.startMonitor({path}); // ignored while monitoring
    EXPECT_GE(rowOf(picker, path), 0);
    picker.stopMonitor();
    EXPECT_GE(rowOf(picker, path), 0); // the list stays after stopping
}
