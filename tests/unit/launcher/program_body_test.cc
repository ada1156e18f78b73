// The application shell: the program body itself (the one main() runs) with
// the real stored layouts on the recording backend, each run in a child
// process since the start sequence ends the process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/main_form.h"
#include "launcher/program_body.h"
#include "launcher/program_resources.h"
#include "launcher/publisher.h"
#include "launcher/start_context.h"
#include "launcher/splash_form.h"
#include "launcher/system.h"
#include "support/child_scenario.h"
#include "support/recording_backend.h"
#include "toolkit/application.h"

using toolkit::Application;
using toolkit::Rect;
using testsupport::recording::ChildOutcome;
using testsupport::recording::Record;
using testsupport::recording::RecordingBackend;
using testsupport::recording::RunInChild;

namespace {

// Nothing listens at the publisher: the start sequence fails at once.
const PublisherSettings kNoPublisher{"127.0.0.1:9", ""};

// A look at the windows once CreateForm has returned: the first wait for
// events is Run's (the pumps inside CreateForm never wait).
void LookAtTheWindowsWhenRunWaits() {
  static bool looked = false;
  looked = false;
  RecordingBackend::onPump = [](int timeoutMs) {
    if (looked || timeoutMs == 0) return;
    looked = true;
    Record("created");
    Rect b = MainForm->Bounds();
    Record("main " + std::to_string(b.left) + " " + std::to_string(b.top) + " " + std::to_string(b.width) + " " +
           std::to_string(b.height) + (MainForm->Visible() ? " visible" : " hidden") +
           (MainForm->BorderStyle == toolkit::TFormBorderStyle::bsNone ? " frameless" : " framed"));
    Record(std::string("splash owned by main: ") + (SplashForm->Owner() == MainForm ? "yes" : "no"));
    Record(std::string("splash double buffered: ") + (SplashForm->DoubleBuffered ? "yes" : "no"));
    Record(std::string("splash visible: ") + (SplashForm->Visible() ? "yes" : "no"));
    Record(std::string("main form: ") + (Application.MainForm() ? "set" : "none"));
  };
}

// The real system, except that its end of the process is recorded, so a test
// sees which system the start sequence ended the process through.
class RecordingExitSystem : public launcher::RealSystem {
 protected:
  void EndProcess(int status) override {
    Record("exit " + std::to_string(status));
    RealSystem::EndProcess(status);
  }
};

// The program body itself, on the recording backend and the system above.
void ProgramBody() {
  static RecordingExitSystem system;
  static const launcher::StartContext start(system, kNoPublisher);
  LookAtTheWindowsWhenRunWaits();
  RunProgramBody({std::make_unique<RecordingBackend>(), start, launcher::ProgramResources()});
  Record("run returned");
}

// What the user meets once the trigger fired.
std::vector<std::string> FromSplash(const ChildOutcome& outcome) {
  int first = outcome.Find("show SplashForm");
  if (first < 0) return {};
  return {outcome.log.begin() + first, outcome.log.end()};
}

TEST(ProgramStart, CreatesTheWindowsInOrderAndRunsTheTriggerOnce) {
  auto outcome = RunInChild([] {
    RecordingBackend::onMessage = [](const std::string&) {
      // Events handled while the box is up must not start anything again.
      for (int i = 0; i < 5; ++i) Application.WaitForEvents(20);
      Application.ProcessMessages();
    };
    ProgramBody();
  });
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_NE(outcome.Find("main -100 -100 0 0 visible frameless"), -1);
  EXPECT_NE(outcome.Find("splash owned by main: yes"), -1);
  EXPECT_NE(outcome.Find("splash double buffered: yes"), -1);
  EXPECT_NE(outcome.Find("splash visible: no"), -1);
  EXPECT_NE(outcome.Find("main form: none"), -1);
  // The main window is never mapped; the splash comes only with the trigger.
  EXPECT_EQ(outcome.Lines("show MainForm").size(), 0u);
  EXPECT_EQ(outcome.Lines("create MainForm").size(), 0u);
  EXPECT_LT(outcome.Find("created"), outcome.Find("show SplashForm"));
  EXPECT_EQ(outcome.Lines("show SplashForm").size(), 1u);
  EXPECT_EQ(outcome.Lines("message ").size(), 1u);
  ASSERT_FALSE(outcome.log.empty());
  EXPECT_EQ(outcome.log.back(), "exit 0") << "the process ended through the system it was handed";
  EXPECT_EQ(outcome.Find("run returned"), -1);
  EXPECT_TRUE(outcome.Lines("ERROR").empty());
}

TEST(ProgramStart, TriggerInsideCreateFormGivesTheSameOutcomeAsInRun) {
  auto inRun = RunInChild(ProgramBody);
  auto inCreate = RunInChild([] {
    RecordingBackend::pumpCostMs = 2;  // the trigger is due at the first pump
    ProgramBody();
  });
  EXPECT_NE(inRun.Find("created"), -1);
  EXPECT_EQ(inCreate.Find("created"), -1) << "the trigger should have fired inside CreateForm";
  EXPECT_EQ(inRun.status, 0);
  EXPECT_EQ(inCreate.status, 0);
  EXPECT_FALSE(FromSplash(inRun).empty());
  EXPECT_EQ(FromSplash(inRun), FromSplash(inCreate));
}

TEST(ProgramStart, AFormWithoutItsLayoutEndsInTheToolkitsErrorReportTitledWithTheApplication) {
  auto outcome = RunInChild([] {
    static std::vector<toolkit::Resource> withoutSplash;
    for (const toolkit::Resource& r : launcher::ProgramResources())
      if (std::string(r.name) != "TSplashForm") withoutSplash.push_back(r);
    static RecordingExitSystem system;
    static const launcher::StartContext start(system, kNoPublisher);
    const int status = RunProgramBody({std::make_unique<RecordingBackend>(), start, withoutSplash});
    Record("body returned " + std::to_string(status));
  });
  EXPECT_NE(outcome.Find("message [Dezez] Resource TSplashForm not found"), -1);
  EXPECT_NE(outcome.Find("body returned 1"), -1);
  EXPECT_TRUE(outcome.Lines("show ").empty()) << "no window shows without its layout";
  EXPECT_TRUE(outcome.Lines("exit ").empty()) << "no start sequence ran";
}

struct CentringCase {
  int screenW, screenH, left, top;
};

TEST(SplashCentring, IntegerHalvesOfTheWholeScreen) {
  // (W div 2) - (w div 2): each half truncated before the subtraction.
  EXPECT_EQ(CentredEdge(1441, 692), 374);
  EXPECT_EQ(CentredEdge(1000, 301), 350);
  EXPECT_EQ(CentredEdge(1001, 301), 350);
  EXPECT_EQ(CentredEdge(641, 692), -26);
  EXPECT_EQ(CentredEdge(0, 268), -134);

  for (CentringCase c : {CentringCase{1440, 900, 374, 316}, CentringCase{1366, 768, 337, 250},
                         CentringCase{640, 480, -26, 106}, CentringCase{1367, 769, 337, 250},
                         CentringCase{3840, 2160, 1574, 946}}) {
    auto outcome = RunInChild([c] {
      RecordingBackend::screen = Rect{0, 0, c.screenW, c.screenH};
      ProgramBody();
    });
    auto bounds = outcome.Lines("bounds SplashForm");
    ASSERT_FALSE(bounds.empty()) << c.screenW;
    EXPECT_EQ(bounds.back(),
              "bounds SplashForm " + std::to_string(c.left) + " " + std::to_string(c.top) + " 692 268")
        << c.screenW << " x " << c.screenH;
    // Painted where it lands, before the start sequence goes on.
    int paint = outcome.Find("paint SplashForm");
    EXPECT_GT(paint, 0);
    auto messages = outcome.Lines("message ");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_LT(paint, outcome.Find(messages[0]));
  }
}

}  // namespace
