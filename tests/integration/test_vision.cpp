// The vision service through the development driver: the kernel posts
// requests into mailbox slots and the host's workers answer them.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/shm_atomic.hpp"
#include "rtlink/crash_dump.hpp"
#include "support/vision_host.hpp"
#include "vision/exports.h"

namespace {

using testsupport::Record;
using namespace vision;

// Each test starts with two workers, on slots 0 and 1. A test sends a command record through
// command(), which uses slot 0 unless another is named, and then checks the answer and the row
// table.
class Vision : public testsupport::VisionHost {
 protected:
  // The host is set up before workers are created on it. A failed ASSERT here makes gtest skip the
  // test body, so no test runs without its workers.
  void SetUp() override {
    VisionHost::SetUp();
    ASSERT_EQ(create_workers(0, 2), 0);
  }
  // An image of w x h x ch, value v, into row r.
  void image(std::int32_t r, std::int32_t w, std::int32_t h, std::int32_t ch = 1, double v = 100) {
    // The record is laid out by byte offset. The value is a double and sits at 24, the next
    // multiple of 8 after the type at 16. A failed ASSERT returns only from this helper, and the
    // test goes on.
    auto a = command(cmd::kImageGenConst, Record().at(0, r).at(4, w).at(8, h).at(12, ch).at(16, KY_U8).at(24, v));
    ASSERT_EQ(a.result, 0) << text_of(a);
  }
  // Asks through a worker rather than reading the handle, so references and pointer objects are
  // resolved first. The result code is not checked; 0 means the row has no usable object.
  std::int32_t type_of(std::int32_t r) { return i32_of(command(cmd::kObjectType, Record().at(0, r))); }
};

TEST_F(Vision, CommandNumbersOutsideTheTableOrUnassigned) {
  struct Case {
    std::int32_t number;
    std::int32_t result;
    const char* text;
  } cases[] = {
      {2048, code::kCommandOutOfRange, "command number out of range"},
      {-1, code::kCommandOutOfRange, "command number out of range"},
      {3, code::kUnassigned, "command not assigned"},
      {2047, code::kUnassigned, "command not assigned"},
  };
  for (const Case& c : cases) {
    auto a = command(c.number);
    EXPECT_EQ(a.result, c.result) << c.number;
    std::string t = text_of(a);
    EXPECT_NE(t.find(c.text), std::string::npos) << t;
    EXPECT_NE(t.find("ky_app"), std::string::npos) << t;
    // The length of an error text leaves out the terminating NUL, unlike the parameter string in
    // TextAndArrayLimits.
    EXPECT_EQ(static_cast<std::size_t>(a.length), std::strlen(t.c_str()));
  }
  // The worker goes on serving.
  EXPECT_EQ(command(cmd::kNoOperation).result, 0);
}

TEST_F(Vision, ResultsBecomeResultCodeAndLength) {
  auto a = command(cmd::kNoOperation);
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(a.length, 0);
  struct Case {
    std::int32_t n;
    std::int32_t value;
  } cases[] = {{-1, 0}, {-2, INT32_MIN}, {-7, 0}};
  // A negative return from a handler is a byte count: -4 becomes result 0 and length 4, the size
  // of one int32. A return of 0 gives result 0 with no data.
  for (const Case& c : cases) {
    a = command(cmd::kTimingTest, Record().at(0, c.n));
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(a.length, 4);  // the handler returned -4
    EXPECT_EQ(i32_of(a), c.value) << c.n;
  }
  a = command(cmd::kTimingTest, Record().at(0, 5));
  EXPECT_GE(i32_of(a), 4000);
  EXPECT_LT(i32_of(a), 1000000);
}

// Works on the slot's fields directly, because the test needs a moment when an answer is ready but
// not yet consumed.
TEST_F(Vision, RequestWaitsUntilThePreviousAnswerIsConsumed) {
  mbx::Slot* s = kernel().slot(0);
  ASSERT_TRUE(kernel().post_vision(0, cmd::kNoOperation, 7, nullptr, 0));
  // Polls for about one second at most (500 times 2 ms) and only looks at the state, so the answer
  // stays unread. The ASSERT below tells a timeout from success.
  for (int i = 0; i < 500 && shm::load_acquire(&s->response.state) != mbx::kStateReady; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(shm::load_acquire(&s->response.state), mbx::kStateReady);
  // A second request while the answer is still unread.
  s->request.sequence = 8;
  s->request.command = cmd::kNoOperation;
  // The state is published last: a worker that sees it as ready must also see the new sequence and
  // command.
  shm::publish(&s->request.state, mbx::kStateReady);
  drv->device(0).signal_vision(0);
  // Gives the worker time to take the request too early. If it did, the state would no longer be
  // ready, or answer 7 would be overwritten.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(shm::load_acquire(&s->request.state), mbx::kStateReady);
  EXPECT_EQ(shm::load_acquire(&s->response.sequence), 7u);
  // Setting the response state to 0 marks the answer as consumed. No second signal is sent, so the
  // worker must find the waiting request by itself.
  shm::publish(&s->response.state, std::uint32_t{0});
  auto a = kernel().wait_vision(0, 5000);
  ASSERT_TRUE(a.answered);
  EXPECT_EQ(a.sequence, 8u);
}

TEST_F(Vision, HostCall27RefusesTooManyAndJoins) {
  // The refusal comes before the running workers are touched, which is why slot 1 still answers
  // below.
  EXPECT_EQ(create_workers(0, 9), code::kTooManyWorkers);
  EXPECT_EQ(create_workers(19, 2), code::kTooManyWorkers);  // slot 20 has no mailbox
  EXPECT_EQ(command(cmd::kNoOperation, {}, 1).result, 0);   // the earlier workers still serve
  // A count of 0 is valid: it ends the present workers and starts none. The next call then shows
  // that the first slot need not be 0.
  EXPECT_EQ(create_workers(0, 0), 0);
  EXPECT_EQ(vision().active_workers(), 0);
  EXPECT_EQ(create_workers(4, 1), 0);
  EXPECT_EQ(command(cmd::kNoOperation, {}, 4).result, 0);
  EXPECT_EQ(ky_task_init(9), code::kTooManyWorkers);
}

// Source and destination are both row 1, so the row may take the new image only once the operation
// has succeeded. After the refusal it must still hold the same handle, with its width of 10.
TEST_F(Vision, InPlaceOperationKeepsTheOldImageOnError) {
  image(1, 10, 10);
  KyHandle before = row_at(1).handle;
  auto a = command(cmd::kErode, Record().at(0, 1).at(4, 1).at(8, 0).at(12, 3));  // width 0: refused
  EXPECT_EQ(a.result, KY_ERR_BAD_ARGUMENT);
  EXPECT_GT(a.length, 0);
  EXPECT_EQ(row_at(1).handle, before);
  EXPECT_EQ(ky_img_width(before), 10);
  a = command(cmd::kErode, Record().at(0, 1).at(4, 1).at(8, 3).at(12, 3));
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(type_of(1), KY_TYPE_IMAGE);
  EXPECT_EQ(ky_img_width(row_at(1).handle), 10);
}

TEST_F(Vision, ThreeEqualOutputRowsHoldTheFirstOutput) {
  image(1, 4, 4, 3);
  KyHandle h = row_at(1).handle;
  // The three channels get 10, 20 and 30 at pixel (0, 0), so the value read back shows which
  // output row 2 kept.
  for (int ch = 0; ch < 3; ++ch) ASSERT_EQ(ky_img_setValue(h, 0, 0, ch, 10.0 * (ch + 1)), 0);
  auto a = command(cmd::kImageSplit3, Record().at(0, 1).at(4, 2).at(8, 2).at(12, 2));
  ASSERT_EQ(a.result, 0) << text_of(a);
  double v = 0;
  ASSERT_EQ(ky_img_getValue(row_at(2).handle, 0, 0, 0, &v), 0);
  EXPECT_EQ(v, 10.0);
}

TEST_F(Vision, TextAndArrayLimits) {
  // These are the first values past each limit: 2032 bytes of text and 253 matrix values are still
  // accepted below. For a matrix row -1 means no limit, so -2 is the negative length refused
  // there.
  struct Case {
    std::int32_t number;
    Record rec;
    std::int32_t result;
  } cases[] = {
      {cmd::kGetParamString, Record().text(0, "DataDir").at(32, 2033), code::kLengthTooLarge},
      {cmd::kGetParamString, Record().text(0, "DataDir").at(32, -1), code::kLengthTooLarge},
      {cmd::kMatGetRow, Record().at(0, 3).at(4, 0).at(8, 254), code::kLengthTooLarge},
      {cmd::kMatGetRow, Record().at(0, 3).at(4, 0).at(8, -2), code::kLengthTooLarge},
  };
  // The test has put no matrix in row 3 yet, so these answers also show that the length is checked
  // before the object.
  for (const Case& c : cases) {
    auto a = command(c.number, c.rec);
    EXPECT_EQ(a.result, c.result) << c.number;
    EXPECT_NE(text_of(a).find("exceeds the response area"), std::string::npos);
  }
  // 253 values fill the response area exactly.
  ASSERT_EQ(command(cmd::kMatGenConst, Record().at(0, 3).at(4, 1).at(8, 253).at(16, 2.5)).result, 0);
  auto a = command(cmd::kMatGetRow, Record().at(0, 3).at(4, 0).at(8, 253));
  ASSERT_EQ(a.result, 0) << text_of(a);
  EXPECT_EQ(a.length, static_cast<std::int32_t>(mbx::kDataSize));
  // The answer begins with the number of values, followed by the values.
  EXPECT_EQ(i32_of(a), 253);
  // "No limit" never runs past the area: a longer row is refused.
  ASSERT_EQ(command(cmd::kMatGenConst, Record().at(0, 3).at(4, 1).at(8, 300).at(16, 1.0)).result, 0);
  // With -1 the length check passes, and the code comes from the library, because 300 values do
  // not fit.
  EXPECT_EQ(command(cmd::kMatGetRow, Record().at(0, 3).at(4, 0).at(8, -1)).result, KY_ERR_BUFFER_SMALL);
  a = command(cmd::kGetParamString, Record().text(0, "DataDir").at(32, 2032));
  ASSERT_EQ(a.result, 0) << text_of(a);
  EXPECT_NE(text_of(a).find("flash/"), std::string::npos);
  EXPECT_EQ(a.data.back(), 0);  // counted with its NUL
}

TEST_F(Vision, BadRecordsGetTheirCodes) {
  Record no_nul;
  // Fills the whole 32-byte name field, leaving no room for a NUL. The copy used below adds a
  // valid size at 32, so the name is its only fault.
  std::memset(no_nul.bytes.data(), 'x', 32);
  struct Case {
    std::int32_t number;
    Record rec;
    std::int32_t result;
  } cases[] = {
      {cmd::kObjectType, Record().at(0, kRowCount), code::kRowOutOfRange},
      {cmd::kErode, Record().at(0, 1).at(4, 20000), code::kRowOutOfRange},
      {cmd::kListInsert, Record().at(0, 1).at(4, kRowCount), code::kRowOutOfRange},
      {cmd::kSetParamString, no_nul, code::kBadRecord},
      {cmd::kGetParamString, Record(no_nul).at(32, 100), code::kBadRecord},
      {cmd::kMatSetRow, Record().at(0, 3).at(8, 300), code::kBadRecord},
      {cmd::kCameraGrabFast, Record().at(0, 5).at(4, 0), code::kNoFrame},
      {cmd::kCopyObject, Record().at(0, 9).at(4, 10), code::kNoObject},
  };
  // Every refusal must also carry a text, hence the length above 0.
  for (const Case& c : cases) {
    auto a = command(c.number, c.rec);
    EXPECT_EQ(a.result, c.result) << c.number;
    EXPECT_GT(a.length, 0) << c.number;
  }
  image(1, 4, 4);
  // Works in place: the region replaces the image in row 1, which sets up the wrong-type case
  // below.
  EXPECT_EQ(command(cmd::kRegionThreshold, Record().at(0, 1).at(4, 1).at(8, 0.0).at(16, 255.0)).result, 0);
  EXPECT_EQ(type_of(1), KY_TYPE_REGION);
  // A wrong object type in a row is the library's code, passed on.
  EXPECT_EQ(command(cmd::kErode, Record().at(0, 1).at(4, 2).at(8, 3).at(12, 3)).result, KY_ERR_WRONG_TYPE);
}

TEST_F(Vision, StaleElementReferenceEmptiesTheRow) {
  // Row 10: a plain list of two images.
  KyHandle list = ky_obj_create(KY_TYPE_LIST);
  KyHandle img = ky_obj_create(KY_TYPE_IMAGE);
  ASSERT_EQ(ky_img_genConst(img, 2, 2, 1, KY_U8, 1), 0);
  ASSERT_EQ(ky_list_append(list, img), 0);
  ASSERT_EQ(ky_list_append(list, img), 0);
  // The list keeps the image alive after this release, as the element reference below shows.
  ASSERT_EQ(ky_obj_release(&img), 0);
  // The row now owns the list, so the test does not release it itself.
  set_row(10, Row{list, kOwned, kNoElement});
  ASSERT_EQ(command(cmd::kElementReference, Record().at(0, 10).at(4, 11).at(8, 1)).result, 0);
  // A reference row records the row of its list, here 10, which lets a later command notice that
  // the list has changed.
  EXPECT_EQ(row_at(11).owner, 10);
  EXPECT_EQ(type_of(11), KY_TYPE_IMAGE);
  EXPECT_EQ(i32_of(command(cmd::kListCount, Record().at(0, 10))), 2);
  // The list has two elements, so index 2 is the first one past the end.
  EXPECT_EQ(command(cmd::kElementReference, Record().at(0, 10).at(4, 12).at(8, 2)).result, code::kNoElementAtIndex);
  EXPECT_EQ(command(cmd::kElementReference, Record().at(0, 10).at(4, 12).at(8, 40000)).result,
            code::kNoElementAtIndex);
  // The list row gets another object: the reference goes stale.
  image(13, 3, 3);
  ASSERT_EQ(command(cmd::kCopyObject, Record().at(0, 13).at(4, 10)).result, 0);
  // The order of these three checks matters. The first only looks at the row and still finds
  // something; type_of validates the reference, answers 0 and empties the row; the last then finds
  // nothing.
  EXPECT_EQ(i32_of(command(cmd::kHoldsObject, Record().at(0, 11))), 1);  // no validation
  EXPECT_EQ(type_of(11), 0);
  EXPECT_EQ(i32_of(command(cmd::kHoldsObject, Record().at(0, 11))), 0);
}

TEST_F(Vision, BorrowedRowsAreOnlyForgotten) {
  KyHandle frame = ky_obj_create(KY_TYPE_IMAGE);
  ASSERT_EQ(ky_img_genConst(frame, 2, 2, 1, KY_U8, 1), 0);
  set_row(20, Row{frame, kBorrowed, kNoElement});
  // Clearing would destroy an object the row does not own, so it is refused, whereas detaching
  // only drops the handle.
  EXPECT_EQ(command(cmd::kClearObject, Record().at(0, 20)).result, code::kBorrowedRow);
  image(21, 2, 2);
  EXPECT_EQ(command(cmd::kDetach, Record().at(0, 20)).result, 0);  // borrowed: cleared, not released
  EXPECT_EQ(row_at(20).handle, 0u);
  EXPECT_EQ(ky_obj_type(frame), KY_TYPE_IMAGE);
  set_row(20, Row{frame, kBorrowed, kNoElement});
  // The table now holds a borrowed row and an owned one, row 21. Reset must empty both but leave
  // the frame alive.
  EXPECT_EQ(command(cmd::kReset).result, 0);
  EXPECT_EQ(ky_obj_type(frame), KY_TYPE_IMAGE);
  EXPECT_EQ(rows().owned_count(), 0u);
  for (std::int32_t r = 0; r < kRowCount; ++r) ASSERT_EQ(row_at(r).handle, 0u) << r;
  // Succeeds only if no command has released the frame before.
  ASSERT_EQ(ky_obj_release(&frame), 0);
}

TEST_F(Vision, PointerListsAndSameRows) {
  struct Case {
    std::int32_t number;
    std::int32_t a, l;
  } same[] = {{cmd::kListInsert, 1, 1}, {cmd::kListSet, 2, 2}, {cmd::kListExtend, 3, 3}};
  // The rows are still empty here, so equal rows are refused before their contents are looked at.
  for (const Case& c : same) {
    auto a = command(c.number, Record().at(0, c.a).at(4, c.l).at(8, 0));
    EXPECT_EQ(a.result, code::kSameRows) << c.number;
  }
  image(1, 2, 2);
  image(2, 3, 3);
  // Row 5 has not been given a list; the first insert makes one. Position -1 appends.
  ASSERT_EQ(command(cmd::kListInsert, Record().at(0, 1).at(4, 5).at(8, -1)).result, 0);
  ASSERT_EQ(command(cmd::kListInsert, Record().at(0, 2).at(4, 5).at(8, -1)).result, 0);
  // Inserting turns the source row's object into a pointer object shared with the list, so the row
  // stays usable.
  EXPECT_EQ(ky_obj_type(row_at(1).handle), KY_TYPE_PTR_OBJ);
  EXPECT_EQ(type_of(1), KY_TYPE_IMAGE);  // seen through the pointer object
  EXPECT_EQ(i32_of(command(cmd::kListCount, Record().at(0, 5))), 2);
  EXPECT_EQ(type_of(5), KY_TYPE_LIST);
  EXPECT_EQ(command(cmd::kListSet, Record().at(0, 2).at(4, 5).at(8, 7)).result, code::kNoElementAtPosition);
  ASSERT_EQ(command(cmd::kListExtend, Record().at(0, 5).at(4, 6)).result, 0);
  // Source and destination are the same row, so the list of two is replaced by its slice of one.
  ASSERT_EQ(command(cmd::kListSlice, Record().at(0, 6).at(4, 6).at(8, 0).at(12, 1)).result, 0);
  EXPECT_EQ(i32_of(command(cmd::kListCount, Record().at(0, 6))), 1);
  ASSERT_EQ(command(cmd::kElementReference, Record().at(0, 5).at(4, 7).at(8, 1)).result, 0);
  EXPECT_EQ(type_of(7), KY_TYPE_IMAGE);
  EXPECT_EQ(command(cmd::kListDelete, Record().at(0, 5).at(4, 0)).result, 0);
  EXPECT_EQ(i32_of(command(cmd::kListCount, Record().at(0, 5))), 1);
  // A borrowed row's object cannot be inserted.
  KyHandle frame = ky_obj_create(KY_TYPE_IMAGE);
  set_row(8, Row{frame, kBorrowed, kNoElement});
  EXPECT_EQ(command(cmd::kListInsert, Record().at(0, 8).at(4, 5).at(8, 0)).result, code::kNotOwned);
  // The row is emptied first, so that it does not keep a handle to a released frame.
  set_row(8, Row{});
  ASSERT_EQ(ky_obj_release(&frame), 0);
}

// Pointer lists that would hold themselves: the insert that closes the
// cycle is refused with its own code; copying, detaching and clearing the
// lists afterwards answer, and their rows are free for later commands (a
// copy that met its own lock again would hold them for good).
TEST_F(Vision, PointerListCycleIsRefusedAndTheListsStayUsable) {
  auto insert = [&](std::int32_t a, std::int32_t l) {
    return command(cmd::kListInsert, Record().at(0, a).at(4, l).at(8, -1)).result;
  };
  image(1, 2, 2);
  ASSERT_EQ(insert(1, 30), 0);   // 30 holds the image
  ASSERT_EQ(insert(30, 31), 0);  // 31 holds 30
  EXPECT_EQ(insert(31, 30), KY_ERR_LIST_CYCLE) << "30 would hold 31, which holds 30";
  ASSERT_EQ(insert(31, 32), 0);  // 32 holds 31 (holds 30)
  EXPECT_EQ(insert(32, 30), KY_ERR_LIST_CYCLE) << "three lists round";
  // The only element of 31 is 30, so extending 30 with it would make 30 hold itself.
  EXPECT_EQ(command(cmd::kListExtend, Record().at(0, 31).at(4, 30)).result, KY_ERR_LIST_CYCLE);
  // The refused calls must leave the lists as they were, with one element each.
  EXPECT_EQ(i32_of(command(cmd::kListCount, Record().at(0, 30))), 1);
  EXPECT_EQ(i32_of(command(cmd::kListCount, Record().at(0, 31))), 1);
  struct Step {
    std::int32_t number;
    Record record;
  } steps[] = {{cmd::kCopyObject, Record().at(0, 32).at(4, 40)},
               {cmd::kCopyObject, Record().at(0, 31).at(4, 41)},
               {cmd::kDetach, Record().at(0, 1)},
               {cmd::kListSlice, Record().at(0, 31).at(4, 42).at(8, 0).at(12, 1)},
               {cmd::kClearObject, Record().at(0, 31)}};
  // Clearing row 31 comes last because earlier steps copy and slice it. A worker stuck on a lock
  // would show up as a missing answer.
  for (const Step& s : steps) {
    rtsim::VisionAnswer a = command(s.number, s.record);
    ASSERT_TRUE(a.answered) << s.number;
    EXPECT_EQ(a.result, 0) << s.number << " " << text_of(a);
  }
  EXPECT_EQ(type_of(40), KY_TYPE_LIST);
  // The rows are not held: the other worker reaches them at once.
  EXPECT_EQ(command(cmd::kObjectType, Record().at(0, 30), 1).result, 0);
  EXPECT_EQ(command(cmd::kReset).result, 0);
}

TEST_F(Vision, FaultingWorkerEndsAloneAndGivesItsRowsBack) {
  constexpr std::int32_t kFaulting = 2;
  rtlink::install_crash_reporter(tmp.path());
  vision().join_workers();  // the table is filled before workers read it
  vision().commands().set(kFaulting, "faults", [](Ctx& c) -> std::int32_t {
    // Takes the lock on row 1 before the fault, so the lock is held when the worker ends.
    RowLocks l(c.table, *c.held, std::array{std::int32_t{1}});
    // An address with no memory behind it (not a null pointer, which the
    // undefined-behaviour sanitizer would stop at before the fault).
    static volatile std::uintptr_t nowhere = 0x10;
    // The address is read from a volatile, so the compiler cannot assume its value, and the
    // volatile target keeps the write from being dropped.
    volatile int* p = reinterpret_cast<volatile int*>(nowhere);
    *p = 1;
    return 0;
  });
  ASSERT_EQ(create_workers(0, 2), 0);
  ASSERT_TRUE(kernel().post_vision(0, kFaulting, 1, nullptr, 0));
  auto a = kernel().wait_vision(0, 300);
  EXPECT_FALSE(a.answered);
  // The request stays marked as taken: the worker accepted it and ended before it could answer.
  EXPECT_EQ(shm::load_acquire(&kernel().slot(0)->request.state), mbx::kStateTaken);
  // Waits up to about one second for the count to fall from two workers to one.
  for (int i = 0; i < 200 && vision().active_workers() != 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(vision().active_workers(), 1);
  // Row 1 is free for the other worker.
  auto b = command(cmd::kObjectType, Record().at(0, 1), 1);
  EXPECT_EQ(b.result, 0);
  rtlink::install_crash_reporter();
}

TEST(VisionExports, Threads) {
  EXPECT_EQ(ky_msg_waitExitThread(KY_INVALID_THREAD), 0);
  // Static variables can be used in the lambda without a capture, and it must have none to convert
  // to a plain function pointer.
  static std::atomic<int> ran{0};
  static int three = 3;
  std::uint64_t h = 0;
  ASSERT_EQ(ky_msg_createThread(&h, [](void* p) -> std::uint32_t {
    ran.fetch_add(*static_cast<int*>(p));
    return 7;
  }, &three), 0);
  // The 0 is the status of the wait, not the thread's own return value of 7. The wait also ensures
  // that the addition is done before ran is read.
  EXPECT_EQ(ky_msg_waitExitThread(h), 0);
  EXPECT_EQ(ran.load(), 3);
  EXPECT_EQ(ky_msg_getNumThreads(), 1);
  EXPECT_NE(ky_msg_getThreadId(), 0u);
}

}  // namespace
