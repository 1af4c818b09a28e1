// A text of fixed capacity, as the game's strings are: assigning a longer text
// keeps as many leading characters as fit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

template <std::size_t N>
class PString {
    static_assert(N <= 255, "a length byte, as the game's strings have");

public:
    PString() = default;
    PString(std::string_view s) { assign(s); }  // NOLINT: texts convert freely, as in the game
    PString& operator=(std::string_view s) {
        assign(s);
        return *this;
    }
    void assign(std::string_view s) {
        len_ = static_cast<std::uint8_t>(s.size() < N ? s.size() : N);
        for (std::size_t i = 0; i < len_; ++i) data_[i] = s[i];
    }
    // Appends c if there is room; a full text stays as it is.
    void append(char c) {
        if (len_ < N) data_[len_++] = c;
    }
    void append(std::string_view s) {
        for (char c : s) append(c);
    }
    void drop_last() {
        if (len_ > 0) --len_;
    }
    void clear() { len_ = 0; }
    std::size_t length() const { return len_; }
    bool empty() const { return len_ == 0; }
    char operator[](std::size_t i) const { return data_[i]; }  // 0-based
    std::string_view view() const { return {data_.data(), len_}; }
    operator std::string_view() const { return view(); }  // NOLINT
    friend bool operator==(const PString& a, std::string_view b) { return a.view() == b; }
    static constexpr std::size_t capacity = N;

private:
    std::array<char, N> data_{};
    std::uint8_t len_ = 0;
};
