// The pet strip's layout on the main window's top edge: where it goes, what the page is told,
// and when nothing happens; and the pet page's three commands.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fake_pet_windows.hpp"
#include "tarvo/launcher/pet/pet.hpp"

namespace tarvo::launcher {
namespace {

// One plan_pet_layout call and what it must give: the window placement, its size, the layout
// stored in PetFields, whether pet:layout is due, and the move told.
struct LayoutCase {
  const char* name;
  // A layout made before this one, when set.
  std::optional<MainWindowGeometry> before;
  MainWindowGeometry main;
  std::optional<PhysicalPoint> position;  // none: nothing placed
  PhysicalSize size;
  PetLayout stored;
  bool layout_event;
  std::optional<std::pair<double, double>> moved;
};

// A 1280x720 main window at (x, y) with the given scale and work-area top.
MainWindowGeometry at(std::int32_t x, std::int32_t y, double scale = 1.0, std::int32_t top = 0) {
  return MainWindowGeometry{{x, y}, {1280, 720}, scale, top};
}

TEST(PetLayout, PlacesTheStripAndTellsThePage) {
  // Traced with a strip of 190: at(160, 500) puts the strip at 500 − 190 = 310; at scale 1.5 the
  // strip is round(285) high and starts at 215; at(0, 40) leaves a 40-pixel gap, under the 64 that
  // still stands above, so the strip goes inside at ground 76; a work-area top of 100 makes that
  // gap −60 and the ground −24; moves are logical, so 10 physical pixels at scale 2 count as 5,
  // and a move summing 400 is not told.
  const LayoutCase cases[] = {
      {"well below the top", {}, at(160, 500), PhysicalPoint{160, 310}, {1280, 190}, {1280, 190, 190, false}, true, {}},
      {"scale 1.5", {}, at(160, 500, 1.5), PhysicalPoint{160, 215}, {1280, 285}, {1280 / 1.5, 190, 190, false}, true, {}},
      {"clipped at the work-area top", {}, at(0, 100), PhysicalPoint{0, 0}, {1280, 190}, {1280, 190, 100, false}, true, {}},
      {"too close: inside", {}, at(0, 40), PhysicalPoint{0, 0}, {1280, 190}, {1280, 190, 76, true}, true, {}},
      {"gap of exactly 64 stands above", {}, at(0, 64), PhysicalPoint{0, 0}, {1280, 190}, {1280, 190, 64, false}, true, {}},
      {"work area below the window", {}, at(0, 40, 1.0, 100), PhysicalPoint{0, 100}, {1280, 190}, {1280, 190, -24, true}, true, {}},
      {"no screen", {}, at(0, 40, 1.0, kPetNoScreenTop), PhysicalPoint{0, -150}, {1280, 190}, {1280, 190, 190, false}, true, {}},
      {"(10, 0) at scale 2", at(100, 500, 2.0), at(110, 500, 2.0), PhysicalPoint{110, 120}, {1280, 380}, {640, 190, 190, false}, false, std::pair{5.0, 0.0}},
      {"moves summing 399", at(100, 500), at(400, 599), PhysicalPoint{400, 409}, {1280, 190}, {1280, 190, 190, false}, false, std::pair{300.0, 99.0}},
      {"moves summing 400", at(100, 500), at(400, 600), PhysicalPoint{400, 410}, {1280, 190}, {1280, 190, 190, false}, false, {}},
      {"a move up counts by its size", at(100, 500), at(100, 450), PhysicalPoint{100, 260}, {1280, 190}, {1280, 190, 190, false}, false, std::pair{0.0, -50.0}},
      {"same place again", at(100, 500), at(100, 500), {}, {}, {1280, 190, 190, false}, false, {}},
      {"only the scale changed", at(100, 500, 1.0, kPetNoScreenTop), at(100, 500, 1.0 + 1e-9, kPetNoScreenTop), PhysicalPoint{100, 310}, {1280, 190}, {1280 / (1.0 + 1e-9), 190, 190 / (1.0 + 1e-9), false}, true, {}},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    PetFields fields;
    // The earlier call leaves the stored base position and layout that the second call is compared
    // with.
    if (c.before) (void)plan_pet_layout(*c.before, fields);
    const PetLayoutPlan plan = plan_pet_layout(c.main, fields);
    EXPECT_EQ(plan.position, c.position);
    if (c.position) {
      EXPECT_EQ(plan.size, c.size);
    }
    ASSERT_TRUE(fields.layout);
    EXPECT_DOUBLE_EQ(fields.layout->width, c.stored.width);
    // The strip's logical height depends on neither scale nor position.
    EXPECT_EQ(fields.layout->height, 190.0);
    EXPECT_DOUBLE_EQ(fields.layout->ground, c.stored.ground);
    EXPECT_EQ(fields.layout->inside, c.stored.inside);
    EXPECT_EQ(plan.layout_event.has_value(), c.layout_event);
    EXPECT_EQ(plan.moved, c.moved);
    // The new geometry is stored whether or not anything is placed.
    EXPECT_EQ(fields.scale, c.main.scale);
    EXPECT_EQ(fields.last_main_position, c.main.position);
    if (c.position) {
      EXPECT_EQ((PhysicalPoint{fields.origin_x, fields.origin_y}), *c.position);
    }
  }
}

// A NaN scale rounds the strip to 0 high and makes the gap NaN, so the inside branch runs. It also
// makes the stored width NaN, so a second identical call still reports a layout change. Its move
// is 0/NaN, which fails the size test.
TEST(PetLayout, NanScaleStripOfZeroHeightAndAlwaysAChange) {
  PetFields fields;
  const MainWindowGeometry main = at(0, 500, std::numeric_limits<double>::quiet_NaN());
  (void)plan_pet_layout(main, fields);
  const PetLayoutPlan again = plan_pet_layout(main, fields);
  ASSERT_TRUE(again.position);
  EXPECT_EQ(again.size.height, 0u);
  EXPECT_TRUE(again.layout_event);  // NaN never equals itself
  EXPECT_TRUE(fields.layout->inside);  // a NaN gap cannot stand above
  EXPECT_FALSE(again.moved);
}

// 2,000,000,000 − (−2,000,000,000) wraps to −294,967,296, a negative gap, so the strip is placed
// at the work-area top.
TEST(PetLayout, WorkAreaFarAwayWrapsLikeTheDesktop) {
  PetFields fields;
  // y − workTop overflows 32 bits and wraps to a negative gap: the strip goes inside.
  const PetLayoutPlan plan = plan_pet_layout(at(0, 2'000'000'000, 1.0, -2'000'000'000), fields);
  ASSERT_TRUE(plan.position);
  EXPECT_EQ(plan.position->y, -2'000'000'000);
  EXPECT_TRUE(fields.layout->inside);
}

// A main window at (160, 90) and a pet window, with the pet counted as shown so that moves are
// told.
class PetLayoutWindows : public ::testing::Test {
 protected:
  PetLayoutWindows() {
    main_ = &windows_.add("main", true);
    main_->position = {160, 90};
    windows_.add("pet", false);
    // As the pet thread leaves it once it has shown the pet.
    state_.with([](PetFields& f) { f.shown = true; });
  }
  test::FakePetWindows windows_;
  test::FakePetWindows::Window* main_ = nullptr;
  PetState state_;
};

// The 90-pixel gap stands above, but the strip is cut at the work-area top 0 with ground 90, as
// the log shows; the first layout has no base, so no pet:moved is sent.
TEST_F(PetLayoutWindows, FirstLayoutPlacesAndSendsTheLayoutOnly) {
  EXPECT_EQ(pet_layout(state_), "null");
  layout_pet_window(windows_, state_);
  const std::vector<std::string> expected{"pet position 160,0", "pet size 1280x190",
                                          R"(emit pet:layout {"width":1280.0,"height":190.0,"ground":90.0,"inside":false})"};
  EXPECT_EQ(windows_.changes, expected);
  EXPECT_EQ(pet_layout(state_), R"({"width":1280.0,"height":190.0,"ground":90.0,"inside":false})");

  windows_.clear_logs();
  // Ten pixels to the right: the placement changes, the layout stays, and the move [10,0] is told.
  main_->position = {170, 90};
  layout_pet_window(windows_, state_);
  const std::vector<std::string> moved{"pet position 170,0", "pet size 1280x190", "emit pet:moved [10.0,0.0]"};
  EXPECT_EQ(windows_.changes, moved);
}

TEST_F(PetLayoutWindows, NothingHappensWithoutAWholeMainWindow) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"minimised", [&] { main_->minimized = true; }},
      {"zero width", [&] { main_->size.width = 0; }},
      {"zero height", [&] { main_->size.height = 0; }},
      {"position unknown", [&] { main_->fail_position = true; }},
      {"no pet window", [&] { windows_.windows.erase("pet"); }},
      {"no main window", [&] { windows_.windows.erase("main"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fake for each case, so one case's arrangement does not carry into the next.
    windows_ = test::FakePetWindows{};
    main_ = &windows_.add("main", true);
    windows_.add("pet", false);
    c.arrange();
    PetState state;
    layout_pet_window(windows_, state);
    EXPECT_TRUE(windows_.changes.empty());
    EXPECT_EQ(pet_layout(state), "null");
    // Scale 0 and no base position show that plan_pet_layout never ran.
    EXPECT_EQ(state.with([](PetFields& f) { return f.scale; }), 0.0);
    EXPECT_FALSE(state.with([](PetFields& f) { return f.last_main_position; }));
  }
}

// The main window's place while the pet is hidden (minimised, in the tray) is nobody's move:
// neither a move then nor the first layout after the pet is shown again is told.
TEST_F(PetLayoutWindows, MovesAreToldOnlyWhileThePetIsShown) {
  // The first layout, made while shown, sets the base; the next two run with the pet hidden, so
  // each drops the base and the move.
  layout_pet_window(windows_, state_);
  state_.with([](PetFields& f) { f.shown = false; });
  main_->position = {170, 90};
  layout_pet_window(windows_, state_);
  main_->position = {180, 100};
  layout_pet_window(windows_, state_);
  EXPECT_TRUE(windows_.emitted("pet:moved").empty());

  state_.with([](PetFields& f) { f.shown = true; });
  main_->position = {190, 100};
  layout_pet_window(windows_, state_);
  // The first layout after the pet is shown again has no base left, so it only sets one; the move
  // after it is told.
  EXPECT_TRUE(windows_.emitted("pet:moved").empty());
  main_->position = {200, 100};
  layout_pet_window(windows_, state_);
  EXPECT_EQ(windows_.emitted("pet:moved"), std::vector<std::string>{"[10.0,0.0]"});
}

// layout_pet_window does not look at visibility; only a minimised main window stops it.
TEST_F(PetLayoutWindows, HiddenWindowsAreLaidOutAsUsual) {
  main_->visible = false;
  layout_pet_window(windows_, state_);
  EXPECT_EQ(windows_.emitted("pet:layout").size(), 1u);
}

// Each command replaces its field outright; the hitbox is stored as given, with no check on its
// size.
TEST(PetCommands, HitboxIsReplacedAndDraggingSet) {
  PetState state;
  set_pet_hitbox(state, 10, 20, 30, 40);
  EXPECT_EQ(state.with([](PetFields& f) { return f.hitbox; }), (PetHitbox{10, 20, 30, 40}));
  set_pet_hitbox(state, -1, 0, 1e9, 0.5);
  EXPECT_EQ(state.with([](PetFields& f) { return f.hitbox; }), (PetHitbox{-1, 0, 1e9, 0.5}));
  set_pet_dragging(state, true);
  EXPECT_TRUE(state.with([](PetFields& f) { return f.dragging; }));
  set_pet_dragging(state, false);
  EXPECT_FALSE(state.with([](PetFields& f) { return f.dragging; }));
}

// Non-finite numbers come out as JSON null, while finite ones keep their decimal point.
TEST(PetCommands, LayoutJsonWritesNonFiniteAsNull) {
  EXPECT_EQ(pet_layout_json({std::numeric_limits<double>::infinity(), 190, std::nan(""), true}),
            R"({"width":null,"height":190.0,"ground":null,"inside":true})");
}

}  // namespace
}  // namespace tarvo::launcher
