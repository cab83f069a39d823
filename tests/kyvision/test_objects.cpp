// Handles, objects, mutexes, lists, pointer objects and pointer lists.
#include <atomic>
#include <chrono>
#include <thread>

#include <opencv2/imgproc.hpp>

#include "helpers.hpp"

using namespace kytest;

// Release takes the address of the handle and zeroes it on success. The same variable therefore
// fails the second time as a zero handle, while a copy made beforehand still carries the old value
// and has to be recognised as stale.
TEST(Handles, ReleasedTwiceForgedOrZeroGiveErrorCodes) {
    KyHandle h = ky_obj_create(KY_TYPE_REGION);
    ASSERT_NE(h, 0u);
    KyHandle copy = h;
    KY_OK_(ky_obj_release(&h));
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(ky_obj_release(&copy), KY_ERR_INVALID_HANDLE);  // released twice
    EXPECT_NE(copy, 0u);                                     // untouched on failure
    EXPECT_EQ(ky_obj_release(&h), KY_ERR_INVALID_HANDLE);    // zero
    EXPECT_EQ(ky_obj_release(nullptr), KY_ERR_NULL_POINTER);
    // stale handles keep failing after their slot is reused
    KyHandle again = ky_obj_create(KY_TYPE_IMAGE);
    // Calls that return a plain value have no room for an error code, so a stale handle shows up
    // as type 0 or width 0. Calls that return a code report it as KY_ERR_INVALID_HANDLE.
    EXPECT_EQ(ky_obj_type(copy), 0);
    EXPECT_EQ(ky_img_width(copy), 0);
    double d;
    EXPECT_EQ(ky_re_areaCenter(copy, &d, &d, &d), KY_ERR_INVALID_HANDLE);
    ky_obj_release(&again);
    // forged values: random bits, a valid one with another generation, ~0
    const KyHandle forged[] = {1, 0xdeadbeef, ~KyHandle(0), again ^ (KyHandle(1) << 40), 0xA500000000000000ull | 0xFFFFFFF};
    for (KyHandle f : forged) {
        // Release needs a writable handle, so each value is tried through a local variable.
        KyHandle x = f;
        EXPECT_EQ(ky_obj_release(&x), KY_ERR_INVALID_HANDLE) << std::hex << f;
        EXPECT_EQ(ky_obj_type(f), 0);
        EXPECT_EQ(ky_obj_copy(f, f), KY_ERR_INVALID_HANDLE);
        EXPECT_EQ(ky_obj_clear(f), KY_ERR_INVALID_HANDLE);
        // An invalid handle counts as empty, so an answer of 1 here does not tell a caller that
        // the object exists.
        EXPECT_EQ(ky_obj_isEmpty(f), 1);
        EXPECT_EQ(ky_sys_lockMutex(f), KY_ERR_INVALID_HANDLE);
        EXPECT_EQ(ky_list_get(f, 0), 0u);
        EXPECT_EQ(ky_ptr_getObj(f), 0u);
    }
    // An unknown type code yields the zero handle, which is the only sign of failure that create
    // gives.
    EXPECT_EQ(ky_obj_create(9999), 0u);
    EXPECT_EQ(ky_obj_create(-1), 0u);
}

TEST(Objects, TypesCopyClearIsEmpty) {
    const int32_t types[] = {KY_TYPE_IMAGE, KY_TYPE_MATRIX,    KY_TYPE_REGION,   KY_TYPE_CONTOUR, KY_TYPE_LIST,
                             KY_TYPE_FILE_LIST, KY_TYPE_MUTEX, KY_TYPE_PTR_LIST, KY_TYPE_PTR_OBJ};
    for (int32_t t : types) {
        Obj o(t);
        ASSERT_NE(o.get(), 0u) << t;
        EXPECT_EQ(ky_obj_type(o), t);
        // A fresh mutex reports not empty, unlike the other types in the table, which start out
        // empty.
        EXPECT_EQ(ky_obj_isEmpty(o), t == KY_TYPE_MUTEX ? 0 : 1) << t;
    }
    Obj a(KY_TYPE_REGION), b(KY_TYPE_REGION), img(KY_TYPE_IMAGE);
    KY_OK_(ky_re_genCircle(a, 10, 10, 5));
    KY_OK_(ky_obj_copy(a, b));
    // Clearing the source after the copy shows that b has its own data: only a becomes empty.
    KY_OK_(ky_obj_clear(a));
    EXPECT_EQ(ky_obj_isEmpty(a), 1);
    EXPECT_EQ(ky_obj_isEmpty(b), 0);
    // The destination must already have the type of the source; copy does not convert it. Copying
    // an object onto itself is accepted.
    EXPECT_EQ(ky_obj_copy(b, img), KY_ERR_WRONG_TYPE);
    KY_OK_(ky_obj_copy(b, b));
    // lists copy deeply
    Obj l1(KY_TYPE_LIST), l2(KY_TYPE_LIST);
    KY_OK_(ky_list_append(l1, b));
    KY_OK_(ky_obj_copy(l1, l2));
    // ky_list_get gives a handle to the element itself, not to a duplicate, so this clears the
    // region inside l1. If l2 had merely taken over the reference, its element would be empty too.
    KY_OK_(ky_obj_clear(ky_list_get(l1, 0)));
    EXPECT_EQ(ky_obj_isEmpty(ky_list_get(l1, 0)), 1);
    EXPECT_EQ(ky_obj_isEmpty(ky_list_get(l2, 0)), 0);
}

TEST(Lists, ElementsHaveStableHandlesOwnedByTheList) {
    Obj re(KY_TYPE_REGION), list(KY_TYPE_LIST);
    KY_OK_(ky_re_genRectangle(re, 0, 0, 3, 3));
    KY_OK_(ky_list_append(list, re));
    // Appending the same region twice makes two elements with different handles, as the checks
    // below show.
    KY_OK_(ky_list_append(list, re));
    EXPECT_EQ(ky_list_count_o(list), 2);
    // An object that is not a list counts as one element, and the zero handle counts as none.
    EXPECT_EQ(ky_list_count_o(re), 1);
    EXPECT_EQ(ky_list_count_o(0), 0);
    KyHandle e0 = ky_list_get(list, 0);
    EXPECT_NE(e0, 0u);
    EXPECT_EQ(ky_list_get(list, 0), e0);
    EXPECT_NE(ky_list_get(list, 1), e0);
    EXPECT_EQ(ky_list_get(list, 2), 0u);
    // Here -1 is simply out of range. It does not mean the last element, as it does for the end of
    // a slice of a pointer list.
    EXPECT_EQ(ky_list_get(list, -1), 0u);
    KyHandle tmp = e0;
    EXPECT_EQ(ky_obj_release(&tmp), KY_ERR_OWNED);
    // replacing the list's content retires the old element handles
    KY_OK_(ky_re_connection(re, list, 8));
    EXPECT_EQ(ky_obj_type(e0), 0);
    EXPECT_NE(ky_list_get(list, 0), e0);
    KyHandle e = ky_list_get(list, 0);
    KY_OK_(ky_obj_clear(list));
    EXPECT_EQ(ky_obj_type(e), 0);
}

TEST(Mutexes, ReentrantTryLockAndOwnership) {
    Obj m(KY_TYPE_MUTEX);
    KY_OK_(ky_sys_lockMutex(m));
    // The mutex counts its holds: this is the second one, so the thread must unlock twice before
    // another thread can take it.
    EXPECT_NE(ky_sys_tryLockMutex(m), 0);  // same thread: re-entrant
    std::atomic<int> other{-1};
    std::atomic<int32_t> unlockRc{0};
    std::thread([&] {
        other = ky_sys_tryLockMutex(m);
        // An unlock from a thread that is not the holder is refused and must not lower the count.
        // The main thread still needs both of its unlocks afterwards.
        unlockRc = ky_sys_unlockMutex(m);
    }).join();
    EXPECT_EQ(other.load(), 0);
    EXPECT_EQ(unlockRc.load(), KY_ERR_NOT_OWNER);
    KY_OK_(ky_sys_unlockMutex(m));
    std::thread([&] { other = ky_sys_tryLockMutex(m); }).join();
    EXPECT_EQ(other.load(), 0);  // still held once
    KY_OK_(ky_sys_unlockMutex(m));
    EXPECT_EQ(ky_sys_unlockMutex(m), KY_ERR_NOT_OWNER);
    // a blocked locker gets the mutex when it is released
    KY_OK_(ky_sys_lockMutex(m));
    std::atomic<bool> got{false};
    std::thread t([&] {
        ky_sys_lockMutex(m);
        got = true;
        ky_sys_unlockMutex(m);
    });
    // The pause gives t time to reach the lock. If t starts late, got is still false, so a slow
    // machine cannot make the next check fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(got.load());
    KY_OK_(ky_sys_unlockMutex(m));
    t.join();
    EXPECT_TRUE(got.load());
    Obj notMutex(KY_TYPE_REGION);
    EXPECT_EQ(ky_sys_lockMutex(notMutex), KY_ERR_WRONG_TYPE);
    // Try-lock returns 0 for a wrong type as well as for a busy mutex, so a caller cannot tell the
    // two apart by the result.
    EXPECT_EQ(ky_sys_tryLockMutex(notMutex), 0);
}

TEST(PointerObjects, RowAndListShareTheObjectAndItsMutex) {
    // a row's region wrapped and inserted into a pointer list
    KyHandle re = ky_obj_create(KY_TYPE_REGION);
    KY_OK_(ky_re_genCircle(re, 20, 20, 5));
    // Wrapping hands ownership of the region to the pointer object. The handle re keeps working
    // for access, but can no longer be released directly.
    KyHandle p = ky_ptr_setObj(re);
    ASSERT_NE(p, 0u);
    EXPECT_EQ(ky_obj_type(p), KY_TYPE_PTR_OBJ);
    EXPECT_EQ(ky_ptr_getObj(p), re);
    EXPECT_EQ(ky_ptr_getObj(re), 0u);  // not a pointer object
    // Wrapping something already wrapped returns the same handle, with no second layer.
    EXPECT_EQ(ky_ptr_setObj(p), p);
    KyHandle tmp = re;
    EXPECT_EQ(ky_obj_release(&tmp), KY_ERR_OWNED);  // the pointer object owns it now

    Obj plist(KY_TYPE_PTR_LIST), view(KY_TYPE_PTR_OBJ);
    KY_OK_(ky_ptr_listInsert(p, plist, -1));
    EXPECT_EQ(ky_ptr_listCount(plist), 1);
    KY_OK_(ky_ptr_listGet(plist, view, 0));
    EXPECT_EQ(ky_ptr_getObj(view), re);  // one object, seen from both
    // The region is rebuilt through p and measured through view. Both corners are included, so
    // rows 0 to 9 and columns 0 to 9 give 10 x 10 = 100; a separate copy would still have the area
    // of the circle.
    KY_OK_(ky_re_genRectangle(ky_ptr_getObj(p), 0, 0, 9, 9));
    int32_t a;
    KY_OK_(ky_re_area(ky_ptr_getObj(view), &a));
    EXPECT_EQ(a, 100);

    // the mutex travels with the shared object
    KyHandle m1 = ky_ptr_getMutex(p), m2 = ky_ptr_getMutex(view);
    ASSERT_NE(m1, 0u);
    EXPECT_EQ(m1, m2);
    EXPECT_EQ(ky_obj_type(m1), KY_TYPE_MUTEX);
    EXPECT_EQ(ky_ptr_getMutex(plist), 0u);
    KY_OK_(ky_sys_lockMutex(m1));
    std::atomic<int> other{-1};
    // The attempt must come from another thread, because the mutex is re-entrant and the main
    // thread would succeed through m2.
    std::thread([&] { other = ky_sys_tryLockMutex(m2); }).join();
    EXPECT_EQ(other.load(), 0);
    KY_OK_(ky_sys_unlockMutex(m1));

    // the object lives while any holder remains
    KY_OK_(ky_obj_release(&p));
    KY_OK_(ky_re_area(ky_ptr_getObj(view), &a));
    EXPECT_EQ(a, 100);
    KY_OK_(ky_ptr_listDelete(plist, 0));
    EXPECT_EQ(ky_ptr_listDelete(plist, 0), KY_ERR_NO_ELEMENT);
    EXPECT_EQ(ky_obj_type(re), KY_TYPE_REGION);  // still held by view
    // Releasing through v leaves the old value in the wrapper, which is why view is set to zero by
    // hand at the end of the test.
    KyHandle v = view.get();
    KY_OK_(ky_obj_release(&v));
    EXPECT_EQ(ky_obj_type(re), 0);  // last holder gone: object and mutex released
    EXPECT_EQ(ky_obj_type(m1), 0);
    *view.addr() = 0;
}

TEST(PointerLists, ConversionsExtendSliceDetach) {
    Obj re(KY_TYPE_REGION), tmpOut(KY_TYPE_REGION);
    // Each run is a row, a first column and a last column, both included. The three lie on row 0
    // at columns 0-1, 5-6 and 10-12, far enough apart to stay separate components with areas 2, 2
    // and 3.
    KY_OK_(ky_re_genRuns(re, 3, std::vector<int32_t>{0, 0, 1, 0, 5, 6, 0, 10, 12}.data()));
    KyHandle list = ky_obj_create(KY_TYPE_LIST);
    KY_OK_(ky_re_connection(re, list, 8));
    KyHandle plist = ky_ptr_setList(list);  // takes over the plain list
    EXPECT_NE(plist, list);
    EXPECT_EQ(ky_obj_type(list), 0);
    EXPECT_EQ(ky_obj_type(plist), KY_TYPE_PTR_LIST);
    EXPECT_EQ(ky_ptr_listCount(plist), 3);
    EXPECT_EQ(ky_ptr_setList(re), re.get());  // not a list: unchanged
    // the plain view shows the same elements
    KyHandle plain = ky_ptr_getList(plist);
    EXPECT_EQ(ky_obj_type(plain), KY_TYPE_LIST);
    EXPECT_EQ(ky_list_count_o(plain), 3);
    EXPECT_EQ(ky_ptr_getList(re), re.get());
    Obj u(KY_TYPE_REGION);
    KY_OK_(ky_re_unionRegions(plain, u));
    int32_t a;
    KY_OK_(ky_re_area(u, &a));
    EXPECT_EQ(a, 2 + 2 + 3);

    // slice and extend share elements
    Obj part(KY_TYPE_PTR_LIST), e(KY_TYPE_PTR_OBJ), f(KY_TYPE_PTR_OBJ);
    // An end of -1 means the last element, so a slice from 1 takes elements 1 and 2 of the three.
    KY_OK_(ky_ptr_listSlice(plist, part, 1, -1));
    EXPECT_EQ(ky_ptr_listCount(part), 2);
    EXPECT_EQ(ky_ptr_listSlice(plist, part, 2, 5), KY_ERR_OUT_OF_RANGE);
    // The source comes first and the destination second: three elements are added to the two
    // already in part, giving 5.
    KY_OK_(ky_ptr_listExtend(plist, part));
    EXPECT_EQ(ky_ptr_listCount(part), 5);
    // Element 0 of part came from the slice that began at 1, so it must be the same object as
    // element 1 of plist.
    KY_OK_(ky_ptr_listGet(part, e, 0));
    KY_OK_(ky_ptr_listGet(plist, f, 1));
    EXPECT_EQ(ky_ptr_getObj(e), ky_ptr_getObj(f));
    // a plain source is copied, not shared
    Obj single(KY_TYPE_REGION);
    KY_OK_(ky_ptr_listExtend(single, part));
    EXPECT_EQ(ky_ptr_listCount(part), 6);

    // detaching gives the pointer object a private copy
    KY_OK_(ky_ptr_detach(e));
    EXPECT_NE(ky_ptr_getObj(e), ky_ptr_getObj(f));
    KY_OK_(ky_obj_clear(ky_ptr_getObj(e)));
    // f still refers to the shared region at columns 5-6, so its area stays 2 although the private
    // copy of e has been cleared.
    KY_OK_(ky_re_area(ky_ptr_getObj(f), &a));
    EXPECT_EQ(a, 2);
    KY_OK_(ky_ptr_detach(re));  // nothing shared
    EXPECT_EQ(ky_ptr_listInsert(e, part, 99), KY_ERR_OUT_OF_RANGE);
    EXPECT_EQ(ky_ptr_listGet(part, e, 6), KY_ERR_OUT_OF_RANGE);
    EXPECT_EQ(ky_ptr_listInsert(re, part, 0), KY_ERR_WRONG_TYPE);
    ky_obj_release(&plist);
    EXPECT_EQ(ky_obj_type(plain), 0);  // the view goes with its pointer list
}

// Three pointer lists a, b, c, each wrapped in a pointer object (as a row
// is when it is inserted), and b already inside a.
struct ListTrio {
    KyHandle a = ky_obj_create(KY_TYPE_PTR_LIST), b = ky_obj_create(KY_TYPE_PTR_LIST),
             c = ky_obj_create(KY_TYPE_PTR_LIST);
    // Members are initialised in the order they are declared, so a, b and c must stand before the
    // wrappers built from them.
    KyHandle pa = ky_ptr_setObj(a), pb = ky_ptr_setObj(b), pc = ky_ptr_setObj(c);
    ListTrio() { EXPECT_EQ(ky_ptr_listInsert(pb, a, -1), 0); }
    ~ListTrio() {
        // The wrappers go first. They had taken over a, b and c, so the results of the remaining
        // releases are ignored.
        for (KyHandle* h : {&pa, &pb, &pc, &a, &b, &c}) ky_obj_release(h);
    }
};

TEST(PointerLists, ChangesThatWouldMakeAListHoldItselfAreRefused) {
    // Static storage lets the lambdas below use it without a capture; a lambda with a capture
    // would not convert to the plain function pointers in Case.
    static KyHandle taken = 0;  // a pointer object sharing b's element c
    struct Case {
        const char* name;
        void (*setup)(ListTrio&);  // nullptr: none
        int32_t (*change)(ListTrio&);
        int32_t want;
    } cases[] = {
        {"a into a", nullptr, [](ListTrio& t) { return ky_ptr_listInsert(t.pa, t.a, 0); }, KY_ERR_LIST_CYCLE},
        {"a into b", nullptr, [](ListTrio& t) { return ky_ptr_listInsert(t.pa, t.b, -1); }, KY_ERR_LIST_CYCLE},
        {"a into c inside b", [](ListTrio& t) { EXPECT_EQ(ky_ptr_listInsert(t.pc, t.b, -1), 0); },
         [](ListTrio& t) { return ky_ptr_listInsert(t.pa, t.c, -1); }, KY_ERR_LIST_CYCLE},
        {"a's elements onto b", nullptr, [](ListTrio& t) { return ky_ptr_listExtend(t.a, t.b); }, KY_ERR_LIST_CYCLE},
        {"a sliced into b", nullptr, [](ListTrio& t) { return ky_ptr_listSlice(t.a, t.b, 0, -1); },
         KY_ERR_LIST_CYCLE},
        {"b's element taken and put into itself",
         [](ListTrio& t) {
             EXPECT_EQ(ky_ptr_listInsert(t.pc, t.b, -1), 0);
             // Element 0 of b is c, so taken now shares c, and inserting it into c would make c
             // hold itself by way of a different pointer object.
             EXPECT_EQ(ky_ptr_listGet(t.b, taken, 0), 0);
         },
         [](ListTrio& t) { return ky_ptr_listInsert(taken, t.c, -1); }, KY_ERR_LIST_CYCLE},
        // Sharing without a cycle stays allowed.
        {"b into c", nullptr, [](ListTrio& t) { return ky_ptr_listInsert(t.pb, t.c, -1); }, KY_OK},
        {"a's elements onto c", nullptr, [](ListTrio& t) { return ky_ptr_listExtend(t.a, t.c); }, KY_OK},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ListTrio t;
        taken = ky_obj_create(KY_TYPE_PTR_OBJ);
        if (k.setup) k.setup(t);
        // Counted after setup, so the sum covers only the change under test. A refused extend or
        // slice must not leave part of its elements behind.
        const int32_t before = ky_ptr_listCount(t.a) + ky_ptr_listCount(t.b) + ky_ptr_listCount(t.c);
        const int32_t r = k.change(t);
        EXPECT_EQ(r, k.want) << errText(r);
        if (r != KY_OK) {
            EXPECT_EQ(ky_ptr_listCount(t.a) + ky_ptr_listCount(t.b) + ky_ptr_listCount(t.c), before);
        }
        // Copies and detaching finish on whatever was built.
        Obj copy(KY_TYPE_PTR_LIST);
        EXPECT_EQ(ky_obj_copy(t.a, copy), KY_OK);
        EXPECT_EQ(ky_ptr_listCount(copy), ky_ptr_listCount(t.a));
        EXPECT_EQ(ky_ptr_detach(t.pb), KY_OK);
        EXPECT_EQ(ky_ptr_detach(t.a), KY_OK);
        ky_obj_release(&taken);
    }
    EXPECT_STREQ(ky_err_text(KY_ERR_LIST_CYCLE), "pointer list would hold itself");
}

// Two threads closing the same cycle from both ends: exactly one wins.
TEST(PointerLists, CrossedInsertsOnTwoThreadsLeaveNoCycle) {
    for (int round = 0; round < 200; ++round) {
        KyHandle a = ky_obj_create(KY_TYPE_PTR_LIST), b = ky_obj_create(KY_TYPE_PTR_LIST);
        KyHandle pa = ky_ptr_setObj(a), pb = ky_ptr_setObj(b);
        std::atomic<int> go{0};
        int32_t ra = -1, rb = -1;
        std::thread t1([&] {
            // Each thread announces itself and spins until the other has arrived, so that the two
            // inserts start as close together as possible. The rounds are repeated because a
            // single one may not overlap.
            go.fetch_add(1);
            while (go.load() < 2) {
            }
            ra = ky_ptr_listInsert(pb, a, -1);
        });
        std::thread t2([&] {
            go.fetch_add(1);
            while (go.load() < 2) {
            }
            rb = ky_ptr_listInsert(pa, b, -1);
        });
        t1.join();
        t2.join();
        // Two successes would mean a cycle, and none would mean that both gave way. The plain
        // integers can be read here because both threads have been joined.
        ASSERT_EQ((ra == KY_OK) + (rb == KY_OK), 1) << "round " << round << ": " << ra << " " << rb;
        EXPECT_EQ(ra == KY_OK ? rb : ra, KY_ERR_LIST_CYCLE);
        Obj copy(KY_TYPE_PTR_LIST);
        EXPECT_EQ(ky_obj_copy(ra == KY_OK ? a : b, copy), KY_OK);
        for (KyHandle* h : {&pa, &pb, &a, &b}) ky_obj_release(h);
    }
}

TEST(Concurrency, EightThreadsOnTheirOwnObjects) {
    // Taken before the threads start, so that the final comparison shows any object left behind by
    // them.
    const int live = ky_obj_liveCount();
    std::atomic<int> failures{0};
    std::vector<std::thread> ts;
    for (int t = 0; t < 8; ++t)
        ts.emplace_back([t, &failures] {
            for (int i = 0; i < 60; ++i) {
                Obj img(KY_TYPE_IMAGE), re(KY_TYPE_REGION), dil(KY_TYPE_REGION), list(KY_TYPE_LIST), m(KY_TYPE_MUTEX);
                cv::Mat mask = cv::Mat::zeros(40, 50, CV_8U);
                // The sizes keep the discs apart. At the widest, t = 7 and radius 12, the first
                // ends at column 29, or 31 after dilation by 2; the second starts at 39, or 37
                // after dilation. Two components must therefore remain.
                cv::circle(mask, {10 + t, 20}, 8 + i % 5, 255, cv::FILLED);
                cv::circle(mask, {44, 20}, 5, 255, cv::FILLED);  // apart from the first after dilation
                // Initialisers in braces are evaluated from left to right, so these calls run as a
                // sequence: each step uses the output of an earlier one, and the lock is taken
                // before the region work and given back after it.
                int32_t rc[6] = {ky_img_genData(img, 50, 40, 1, KY_U8, mask.data, 50), ky_sys_lockMutex(m),
                                 ky_re_threshold(img, re, 1, 255),     ky_re_dilateCircle(re, dil, 2),
                                 ky_re_connection(dil, list, 8),       ky_sys_unlockMutex(m)};
                for (int32_t r : rc)
                    if (r) ++failures;
                if (ky_list_count_o(list) != 2) ++failures;
                // The pointer object takes over the new region, so the one release of p has to
                // free both; otherwise the live count at the end would be too high.
                KyHandle p = ky_ptr_setObj(ky_obj_create(KY_TYPE_REGION));
                if (!p || ky_obj_release(&p)) ++failures;
                // garbage handles from every thread must not disturb anyone
                KyHandle junk = 0xA500000000000000ull | static_cast<KyHandle>(i * 7 + t);
                if (ky_obj_release(&junk) != KY_ERR_INVALID_HANDLE) ++failures;
            }
        });
    for (auto& t : ts) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(ky_obj_liveCount(), live);
}
