// Codecs, and other working sets a tile routine needs, kept from tile to tile so that
// no tile costs a fresh one: each worker task borrows one for its duration.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

namespace pano {

// Codec objects are not thread-safe; tasks borrow one for their duration. The shelf
// makes a new one only when every one it has is lent, so it holds as many as tasks
// ever borrowed at once.
template <class Codec>
class CodecShelf {
public:
    class Loan {
    public:
        Loan(CodecShelf& shelf, std::unique_ptr<Codec> codec) : m_shelf(shelf), m_codec(std::move(codec)) {}
        ~Loan() { m_shelf.giveBack(std::move(m_codec)); }
        Codec& operator*() { return *m_codec; }
        Codec* operator->() { return m_codec.get(); }

    private:
        CodecShelf& m_shelf;
        std::unique_ptr<Codec> m_codec;
    };

    Loan borrow()
    {
        std::unique_ptr<Codec> codec;
        {
            std::lock_guard lock(m_mutex);
            if (!m_free.empty()) {
                codec = std::move(m_free.back());
                m_free.pop_back();
            }
        }
        return Loan(*this, codec ? std::move(codec) : std::make_unique<Codec>());
    }

private:
    void giveBack(std::unique_ptr<Codec> codec)
    {
        std::lock_guard lock(m_mutex);
        m_free.push_back(std::move(codec));
    }

    std::mutex m_mutex;
    std::vector<std::unique_ptr<Codec>> m_free;
};

} // namespace pano
