// The shelf of codecs that tile routines borrow: a codec is made only when every one
// made before is lent, so a cut makes as many as it ever used at once, not one a tile.
#include "codec_shelf.h"

#include <gtest/gtest.h>

namespace pano {
namespace {

struct CountedCodec {
    static inline int made = 0;
    CountedCodec() { ++made; }
    int uses = 0;
};

TEST(CodecShelf, aCodecGivenBackIsLentAgainAndOnlyLoansAtOnceMakeNewOnes)
{
    CountedCodec::made = 0;
    CodecShelf<CountedCodec> shelf;
    CountedCodec* first = nullptr;
    for (int tile = 0; tile < 5; ++tile) {
        auto codec = shelf.borrow();
        ++codec->uses;
        first = &*codec;
    }
    EXPECT_EQ(CountedCodec::made, 1);
    EXPECT_EQ(first->uses, 5);

    {
        auto one = shelf.borrow();
        auto other = shelf.borrow();
        EXPECT_NE(&*one, &*other);
        EXPECT_EQ(CountedCodec::made, 2);
    }
    auto a = shelf.borrow(), b = shelf.borrow();
    auto c = shelf.borrow();
    EXPECT_EQ(CountedCodec::made, 3) << "two were on the shelf, the third is new";
}

} // namespace
} // namespace pano
