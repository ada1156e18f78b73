// The toolkit core through the recording backend, with forms of the test's
// own: stored layouts, timers, showing, closing and ownership.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/child_scenario.h"
#include "support/recording_backend.h"
#include "toolkit/application.h"
#include "toolkit/resources.h"
#include "toolkit/stored_layout.h"

using namespace toolkit;
using testsupport::recording::RecordingBackend;
using testsupport::recording::RunInChild;

namespace {

// A 3 x 2 PNG header is all the toolkit reads of a picture.
const unsigned char kPicture[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                  0,    0,   0,   3,   0,    0,    0,    2,    8, 6, 0, 0, 0};

// A stored layout of one form with three settings and one nested timer; the parse test expects
// OnCreate's value as the third setting and Interval 10 as the timer's first, and the handler
// names FormCreate and Timer1Timer must match what TTickForm publishes.
const char kTickForm[] = R"(form TTickForm TickForm
  Width 100
  Height 50
  OnCreate FormCreate
  component TTimer Timer1
    Interval 10
    OnTimer Timer1Timer
  end
end
)";

// A splash-style form that sizes itself to its picture and is centred on the screen; Picture names
// the picture.png resource registered beside it, and the image's Left 4 and Top 5 add to the
// picture's 3 x 2 in the splash test.
const char kPictureForm[] = R"(form TPictureForm PictureForm
  FormStyle fsSplash
  AutoSize true
  Position poScreenCenter
  # the picture gives the size
  component TImage Image1
    Left 4
    Top 5
    AutoSize true
    Picture picture.png
  end
end
)";

// TBadHandlerForm publishes nothing, so the handler named here cannot be found when the form is
// created.
const char kBadHandlerForm[] = R"(form TBadHandlerForm BadHandlerForm
  OnCreate NoSuchHandler
end
)";

// The size is strlen of the text, so the terminating NUL is left out; the binary picture is listed
// with sizeof instead, because its ninth byte is already zero and strlen would stop there at 8.
#define RESOURCE(name, text) {name, reinterpret_cast<const unsigned char*>(text), std::strlen(text)}

// Forms find their layout under their class name; TNoLayoutForm has no entry here, which the
// missing-layout test relies on.
const Resource kResources[] = {
    RESOURCE("TTickForm", kTickForm),
    RESOURCE("TPictureForm", kPictureForm),
    RESOURCE("TBadHandlerForm", kBadHandlerForm),
    {"picture.png", kPicture, sizeof kPicture},
};

// Every child scenario calls this first, so each starts with a fresh RecordingBackend and this
// resource table.
void Initialize() { Application.Initialize(std::make_unique<RecordingBackend>(), kResources); }

// Publish hands creation the field and the two handlers under the names the layout uses, so Timer1
// gets filled in and OnCreate and OnTimer get wired; created and ticks count the calls.
class TTickForm : public TForm {
 public:
  using TForm::TForm;
  const char* ClassName() const override { return "TTickForm"; }
  TTimer* Timer1 = nullptr;
  int created = 0, ticks = 0;
  void FormCreate(TObject*) { ++created; }
  void Timer1Timer(TObject*) {
    ++ticks;
    // The numbered record lets the test order each tick against the other records.
    testsupport::recording::Record("tick " + std::to_string(ticks));
  }

 protected:
  void Publish(Published& p) override {
    p.Field("Timer1", Timer1);
    p.Method("FormCreate", this, &TTickForm::FormCreate);
    p.Method("Timer1Timer", this, &TTickForm::Timer1Timer);
  }
};

class TPictureForm : public TForm {
 public:
  using TForm::TForm;
  const char* ClassName() const override { return "TPictureForm"; }
};

class TBadHandlerForm : public TForm {
 public:
  using TForm::TForm;
  const char* ClassName() const override { return "TBadHandlerForm"; }
};

// No resource of this class name exists, so creation has no layout to load.
class TNoLayoutForm : public TForm {
 public:
  using TForm::TForm;
  const char* ClassName() const override { return "TNoLayoutForm"; }
};

// Settings are kept as ordered name and value pairs, and children nest under their form.
TEST(StoredLayout, ParsesNestedComponentsAndSettings) {
  LayoutNode root = ParseStoredLayout(kTickForm);
  EXPECT_EQ(root.className, "TTickForm");
  EXPECT_EQ(root.name, "TickForm");
  ASSERT_EQ(root.settings.size(), 3u);
  EXPECT_EQ(root.settings[2].second, "FormCreate");
  ASSERT_EQ(root.children.size(), 1u);
  EXPECT_EQ(root.children[0].className, "TTimer");
  EXPECT_EQ(root.children[0].settings[0], (std::pair<std::string, std::string>{"Interval", "10"}));
}

TEST(StoredLayout, RejectsMalformedText) {
  // In order: empty text, a form without end, a component outside any form, two forms, a setting
  // outside any form, a form line without a name, and an end too many.
  for (const char* text : {"", "form TA A\n", "component TB B\nend\n", "form TA A\nend\nform TB B\nend\n",
                           "Width 3\n", "form TA\nend\n", "form TA A\nend\nend\n"}) {
    EXPECT_THROW(ParseStoredLayout(text), EStoredLayoutError) << text;
  }
}

// The flag is set after Initialize and before creation, so the lookup of the absent layout throws
// EResNotFound, whose message the scenario records.
TEST(FormCreation, MissingLayoutFailsWhenLayoutsAreRequired) {
  auto outcome = RunInChild([] {
    Initialize();
    RequireDerivedFormResource = true;
    TNoLayoutForm* form = nullptr;
    try {
      Application.CreateForm(form);
    } catch (const EResNotFound& e) {
      testsupport::recording::Record(std::string("not found: ") + e.what());
    }
  });
  EXPECT_NE(outcome.Find("not found: Resource TNoLayoutForm not found"), -1);
}

// The exception is left uncaught: the test expects the child to end with status 98 and an
// EXCEPTION record naming the handler.
TEST(FormCreation, UnknownHandlerNameFails) {
  auto outcome = RunInChild([] {
    Initialize();
    TBadHandlerForm* form = nullptr;
    Application.CreateForm(form);
  });
  EXPECT_EQ(outcome.status, 98);
  EXPECT_NE(outcome.Find("EXCEPTION no handler named NoSuchHandler"), -1);
}

// With Interval 10, nothing is due at time 0 or after 5 ms; the first 100 ms wait gives tick 1,
// the second tick 2, and disabling the timer keeps tick 3 from ever appearing.
TEST(Timers, FireOnlyWhileEventsAreProcessed) {
  auto outcome = RunInChild([] {
    Initialize();
    TTickForm* form = nullptr;
    Application.CreateForm(form);  // not splash-style: it becomes the main form
    auto& backend = RecordingBackend::Current();
    backend.Record(Application.MainForm() == form ? "main form" : "no main form");
    backend.Record("created " + std::to_string(form->created));
    Application.ProcessMessages();  // no time has passed: not due
    Application.WaitForEvents(5);   // 5 ms pass: still not due
    backend.Record("before due");
    Application.WaitForEvents(100);  // waits only until the timer is due
    Application.WaitForEvents(100);
    form->Timer1->SetEnabled(false);
    Application.WaitForEvents(100);
    // The test expects pumps 5 here, as many as the one ProcessMessages and four WaitForEvents
    // calls above.
    backend.Record("pumps " + std::to_string(backend.pumps));
    form->Close();  // the main form: the event loop ends
    Application.Run();
    backend.Record("run returned");
  });
  EXPECT_NE(outcome.Find("main form"), -1);
  EXPECT_NE(outcome.Find("created 1"), -1);
  int beforeDue = outcome.Find("before due");
  EXPECT_LT(beforeDue, outcome.Find("tick 1"));
  EXPECT_LT(outcome.Find("tick 1"), outcome.Find("tick 2"));
  EXPECT_EQ(outcome.Find("tick 3"), -1);
  EXPECT_NE(outcome.Find("pumps 5"), -1);
  EXPECT_NE(outcome.Find("run returned"), -1);
}

TEST(Forms, SplashStyleFormIsShownAtOnceSizedByItsPictureAndNeverMain) {
  auto outcome = RunInChild([] {
    // Both dimensions are centred by integer division: x = (801 - 7) / 2 = 397 and y = (600 - 7) /
    // 2 = 296.
    RecordingBackend::screen = Rect{0, 0, 801, 600};
    Initialize();
    TPictureForm* form = nullptr;
    Application.CreateForm(form);
    auto& backend = RecordingBackend::Current();
    backend.Record(Application.MainForm() ? "has main form" : "no main form");
    form->Close();  // not the main form: it only hides
    backend.Record(Application.Terminated() ? "terminated" : "still running");
  });
  EXPECT_NE(outcome.Find("no main form"), -1);
  // 7 x 7: the picture's 3 x 2 at 4, 5; centred by the toolkit at (801-7)/2.
  EXPECT_NE(outcome.Find("bounds PictureForm 397 296 7 7"), -1);
  EXPECT_LT(outcome.Find("show PictureForm"), outcome.Find("paint PictureForm"));
  EXPECT_NE(outcome.Find("hide PictureForm"), -1);
  EXPECT_NE(outcome.Find("still running"), -1);
}

TEST(Forms, PictureTakesItsTwoXVariantByNameOnlyAtTwiceItsSize) {
  // The 3 x 2 picture's variants: 6 x 4 is its 2x, 6 x 5 is not.
  auto header = [](unsigned char w, unsigned char h) {
    // PNG stores the IHDR width and height big-endian at bytes 16 to 19 and 20 to 23, so for
    // values under 256 only bytes 19 and 23 change.
    std::vector<unsigned char> png(kPicture, kPicture + sizeof kPicture);
    png[19] = w;
    png[23] = h;
    return png;
  };
  const std::vector<unsigned char> twice = header(6, 4), unlike = header(6, 5);
  struct Case {
    const char* name;
    const std::vector<unsigned char>* variant;
    const char* expected;
  } cases[] = {
      {"picture@2x.png", &twice, "2x 29 bytes, size 3 x 2"},
      {"picture@2x.png", &unlike, "EXCEPTION 2x picture of Image1 is not a PNG image of twice the picture's size"},
      {"picture-2x.png", &twice, "no 2x, size 3 x 2"},
  };
  for (const Case& c : cases) {
    auto outcome = RunInChild([&] {
      const Resource resources[] = {RESOURCE("TPictureForm", kPictureForm),
                                    {"picture.png", kPicture, sizeof kPicture},
                                    {c.name, c.variant->data(), c.variant->size()}};
      Application.Initialize(std::make_unique<RecordingBackend>(), resources);
      TPictureForm* form = nullptr;
      Application.CreateForm(form);
      for (const auto& component : form->Components()) {
        auto* image = dynamic_cast<TImage*>(component.get());
        if (image == nullptr) continue;
        std::string size = "size " + std::to_string(image->Width) + " x " + std::to_string(image->Height);
        // The check is by address: the 2x line is written only when Picture2xData points at this
        // case's own variant buffer (29 bytes, the size of kPicture), and any other non-null
        // pointer gives wrong 2x.
        testsupport::recording::Record(image->Picture2xData == c.variant->data()
                                           ? "2x " + std::to_string(image->Picture2xSize) + " bytes, " + size
                                           : (image->Picture2xData ? "wrong 2x, " : "no 2x, ") + size);
      }
    });
    EXPECT_NE(outcome.Find(c.expected), -1) << c.name << " " << c.expected;
  }
}

TEST(Forms, ZeroSizeFormIsNeverMapped) {
  auto outcome = RunInChild([] {
    Initialize();
    // The form is owned by the application here rather than made through CreateForm.
    TComponent* owner = &Application;
    TTickForm* form = nullptr;
    CreateFormOwnedBy<TTickForm>(owner, form);
    form->SetWidth(0);
    form->Show();
    testsupport::recording::Record(form->Visible() ? "visible" : "hidden");
    form->SetWidth(10);  // now it has a size, and shows
    form->SetHeight(0);  // and now it goes again
  });
  // Visible reports true after Show although the width is 0, but the backend records show only
  // after SetWidth(10), and hide only after SetHeight(0); no ERROR line may appear.
  EXPECT_NE(outcome.Find("visible"), -1);
  EXPECT_LT(outcome.Find("visible"), outcome.Find("show TickForm"));
  EXPECT_LT(outcome.Find("show TickForm"), outcome.Find("hide TickForm"));
  EXPECT_TRUE(outcome.Lines("ERROR").empty());
}

// Scaling multiplies by screen ppi over 96, so 144 gives 150 x 75 and 72 gives 75 x 37 (37.5 cut
// down); unscaled keeps 100 x 50 at any ppi.
TEST(Forms, ScaledFormsFollowTheScreensResolution) {
  // The tick form's stored 100 x 50 is designed for 96 pixels per inch.
  struct Case {
    bool scaled;
    int screenPixelsPerInch;
    const char* size;
  };
  for (Case c : {Case{false, 144, "100 50"}, Case{true, 96, "100 50"}, Case{true, 144, "150 75"},
                 Case{true, 72, "75 37"}}) {
    auto outcome = RunInChild([c] {
      // Set before Initialize, so the fresh backend reports this resolution.
      RecordingBackend::pixelsPerInch = c.screenPixelsPerInch;
      Initialize();
      Application.Scaled = c.scaled;
      TTickForm* form = nullptr;
      Application.CreateForm(form);
      Rect b = form->Bounds();
      testsupport::recording::Record("size " + std::to_string(b.width) + " " + std::to_string(b.height));
    });
    EXPECT_NE(outcome.Find(std::string("size ") + c.size), -1)
        << "scaled " << c.scaled << " at " << c.screenPixelsPerInch << " ppi";
  }
}

// Probe counts its own destruction through the shared counter.
TEST(Ownership, OwnedComponentsGoWithTheirOwner) {
  struct Probe : TComponent {
    Probe(TComponent* owner, int* destroyed) : TComponent(owner), destroyed_(destroyed) {}
    ~Probe() override { ++*destroyed_; }
    const char* ClassName() const override { return "Probe"; }
    int* destroyed_;
  };
  int destroyed = 0;
  {
    // The root lives on the stack; the three probes are allocated with new and left to their
    // owners.
    TButton root(nullptr);
    auto* child = new Probe(&root, &destroyed);
    new Probe(child, &destroyed);
    new Probe(&root, &destroyed);
    // Components lists direct children only: two Probes under root, while the third hangs under
    // child.
    EXPECT_EQ(root.Components().size(), 2u);
  }
  // All three are gone after root leaves scope, the grandchild among them, through its owner
  // child.
  EXPECT_EQ(destroyed, 3);
}

}  // namespace
