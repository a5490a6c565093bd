// Several threads on the pin store at once, as generation runs and the Queue screen are. Run
// alone: on a machine busy with other tests, disk flushes alone can outlast the busy time-out.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "store/db.h"
#include "support/errors.h"
#include "testing/temp_home.h"

namespace vestaloom::db {
namespace {

class PinStoreConcurrency : public testing::TempHomeTest {
 protected:
  void SetUp() override { init_db(); }
};

TEST_F(PinStoreConcurrency, TwoWritersAndAReaderNeverSeeALockedDatabase) {
  std::atomic<bool> writing{true};
  std::atomic<int> failures{0};
  std::string first_failure;
  std::mutex failure_mutex;
  auto guard = [&](auto&& body) {
    try {
      body();
    } catch (const std::exception& e) {
      std::lock_guard<std::mutex> lock(failure_mutex);
      if (failures++ == 0) first_failure = error_text(e);
    }
  };
  auto writer = [&](std::string name) {
    for (int i = 0; i < 60; ++i) {
      guard([&] {
        auto ids = add_titles({name + std::to_string(i), name + "b" + std::to_string(i)});
        for (auto id : ids) update_pin(id, {{"status", "generating_meta"}, {"error", ""}});
        update_pin(ids[0], {{"status", "ready"}, {"image_path", "/x.png"}});
      });
    }
  };
  std::thread w1(writer, "one-"), w2(writer, "two-");
  std::thread reader([&] {
    while (writing) {
      guard([&] {
        get_all_pins();
        get_pending_pins();
        count_pins_by_status();
        export_ready_pins_json();
      });
    }
  });
  w1.join();
  w2.join();
  writing = false;
  reader.join();
  EXPECT_EQ(failures.load(), 0) << first_failure;
  EXPECT_EQ(get_all_pins().size(), 240u);
  EXPECT_EQ(count_pins_by_status(), (std::vector<std::pair<std::string, int>>{{"generating_meta", 120}, {"ready", 120}}));
}

}  // namespace
}  // namespace vestaloom::db
