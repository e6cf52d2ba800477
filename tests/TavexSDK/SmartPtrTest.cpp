/*
 * Checks a reference-counted pointer: when the pointee is destroyed, how copies, conversions and
 * assignments share the count, and what happens on an empty pointer. The pointees add to counters
 * when they are destroyed, so a test can see both a missing and a repeated deletion. The death
 * tests compare the printed assertion text as well.
 */
#include "smartpointer"

#include <gtest/gtest.h>

#include <type_traits>

using TavexSDK::SmartPtr;

namespace {

// Must outlive the objects that refer to it, so each test declares it before its pointers.
struct Counters
{
    int baseDestroyed = 0;
    int derivedDestroyed = 0;
};

class Base
{
public:
    explicit Base(Counters& counters) : mCounters(counters) {}
    virtual ~Base() { ++mCounters.baseDestroyed; }
    int value() const { return mValue; }
    void setValue(int value) { mValue = value; }

protected:
    Counters& mCounters;
    int mValue = 0;
};

// Destroying one Derived raises both counters, so a derivedDestroyed of 0 would mean that the
// wrong destructor ran.
class Derived : public Base
{
public:
    using Base::Base;
    ~Derived() override { ++mCounters.derivedDestroyed; }
};

TEST(SmartPtr, EmptyPointerTestsFalseAndDeletesNothing)
{
    SmartPtr<Base> defaulted;
    SmartPtr<Base> fromNull(static_cast<Base*>(nullptr));
    for (const SmartPtr<Base>* p : {&defaulted, &fromNull}) {
        EXPECT_TRUE(!*p);
        EXPECT_FALSE(*p ? true : false);
    }
}

TEST(SmartPtr, NonEmptyPointerTestsTrue)
{
    Counters counters;
    SmartPtr<Base> p(new Base(counters));
    EXPECT_FALSE(!p);
    EXPECT_TRUE(p ? true : false);
}

TEST(SmartPtr, LastCopyDeletesExactlyOnce)
{
    Counters counters;
    {
        // Kept on the heap so that the original can be deleted while its copies live on.
        auto* first = new SmartPtr<Base>(new Base(counters));
        SmartPtr<Base> second(*first);
        const SmartPtr<Base> third(second);
        delete first;
        EXPECT_EQ(counters.baseDestroyed, 0);
        // Leaves third as the only owner, which the access below then uses.
        second = SmartPtr<Base>();
        EXPECT_EQ(counters.baseDestroyed, 0);
        third->value();
    }
    EXPECT_EQ(counters.baseDestroyed, 1);
}

TEST(SmartPtr, ConversionToBaseSharesTheCountAndDestroysAsDerived)
{
    Counters counters;
    {
        SmartPtr<Derived> derived(new Derived(counters));
        SmartPtr<Base> base(derived);
        SmartPtr<Base> assigned;
        assigned = derived;
        // With derived and base both emptied, the assigned pointer alone keeps the object alive.
        // Its type is SmartPtr<Base>, yet the object must still be destroyed as a Derived.
        derived = SmartPtr<Derived>();
        base = SmartPtr<Base>();
        EXPECT_EQ(counters.baseDestroyed, 0);
        assigned->setValue(7);
        EXPECT_EQ(assigned->value(), 7);
    }
    EXPECT_EQ(counters.derivedDestroyed, 1);
    EXPECT_EQ(counters.baseDestroyed, 1);
}

TEST(SmartPtr, SelfAssignmentChangesNothing)
{
    Counters counters;
    {
        SmartPtr<Base> p(new Base(counters));
        SmartPtr<Base> copy(p);
        p = p;
        // A different pointer with the same pointee: releasing the old one before taking the new
        // one must not lose the object.
        p = copy;
        // Makes p the sole owner. Had one of the assignments above lost a count, the object would
        // be destroyed here.
        copy = SmartPtr<Base>();
        EXPECT_EQ(counters.baseDestroyed, 0);
        EXPECT_FALSE(!p);
    }
    EXPECT_EQ(counters.baseDestroyed, 1);
}

TEST(SmartPtr, AssigningEmptyReleasesTheOldPointee)
{
    Counters counters;
    SmartPtr<Base> p(new Base(counters));
    SmartPtr<Base> empty;
    p = empty;
    EXPECT_EQ(counters.baseDestroyed, 1);
    EXPECT_TRUE(!p);
    // The target now shares the empty pointer's count: a copy of it stays empty and harmless.
    SmartPtr<Base> another(p);
    EXPECT_TRUE(!another);
}

TEST(SmartPtr, SwapExchangesPointees)
{
    Counters counters;
    SmartPtr<Base> a(new Base(counters));
    SmartPtr<Base> b(new Base(counters));
    a->setValue(1);
    b->setValue(2);
    a.Swap(b);
    EXPECT_EQ(a->value(), 2);
    EXPECT_EQ(b->value(), 1);
    EXPECT_EQ(counters.baseDestroyed, 0);
}

TEST(SmartPtr, ConstPointerGivesNonConstAccess)
{
    Counters counters;
    // The const applies to the pointer, not to the object, as with a Base* const.
    const SmartPtr<Base> p(new Base(counters));
    p->setValue(5);
    EXPECT_EQ(p->value(), 5);
}

TEST(SmartPtr, NoImplicitRawConversion)
{
    // The test for emptiness is explicit: a bool can be built from the pointer, but it does not
    // turn into a Base* unasked. Conversion goes from derived to base only.
    static_assert(!std::is_convertible_v<SmartPtr<Base>, Base*>);
    static_assert(std::is_constructible_v<bool, SmartPtr<Base>>);
    static_assert(std::is_convertible_v<SmartPtr<Derived>, SmartPtr<Base>>);
    static_assert(!std::is_convertible_v<SmartPtr<Base>, SmartPtr<Derived>>);
}

using SmartPtrDeathTest = ::testing::Test;

TEST_F(SmartPtrDeathTest, DereferencingEmptyPointerAborts)
{
    // This style runs the test program anew for the child process instead of continuing after a
    // bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SmartPtr<Base> empty;
    // The ^ ties the pattern to the start of the error output, so nothing may be printed before
    // the message.
    EXPECT_DEATH(empty->value(), "^TavexSDK/include/smartpointer:301: failed assertion `val'\n");
    const SmartPtr<Base> constEmpty;
    EXPECT_DEATH(constEmpty->value(), "^TavexSDK/include/smartpointer:301: failed assertion `val'\n");
}

TEST_F(SmartPtrDeathTest, FailedAssertionPrinterText)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Calls the printer directly, to show that file, number and expression are taken from its
    // arguments.
    EXPECT_DEATH(TavexSDK::reportFailedAssertion("TavexSDK/include/smartpointer", 184, "pCount_"),
                 "^TavexSDK/include/smartpointer:184: failed assertion `pCount_'\n");
    EXPECT_DEATH(TavexSDK::reportFailedAssertion("TavexIODevice/source/BaseIODevice", 351, "x"),
                 "^TavexIODevice/source/BaseIODevice:351: failed assertion `x'\n");
}

} // namespace
