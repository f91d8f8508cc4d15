#pragma once

#include "HarbrixCore/Platform/FreshPages.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// Room for at least `count` elements. Storage reused from capture to capture grows by a quarter more than it needs:
// sockets come and go, and reserving the exact count would move every element each time a capture is a few
// sockets larger than any before it. The capture fills it with about `count` elements at once: new storage has
// their pages made present in one go (the first capture of a process writes all of it fresh; see reserveToFill).
template <typename T> void reserveWithRoom(std::vector<T>& list, std::size_t count) {
    if (list.capacity() < count) {
        reserveToFill(list, count + count / 4 + 16, count);
    }
}

// New storage for a first capture of about `count` elements, made ready by a thread that has the time while the
// capture's own thread reads sockets: reserved as reserveWithRoom does, and the pages the capture fills written
// once (see touchPages), so that the thread that fills them later pays for none of them.
template <typename T> std::vector<T> preparedRoom(std::size_t count) {
    std::vector<T> room;
    reserveWithRoom(room, count);
    touchPages(room.data(), count * sizeof(T));
    return room;
}

// Gives `to` the value of `from`, and leaves it as it is where it holds that value already: the records and flows of a
// capture are written over those of the last one, in the same order, and mostly get the texts they hold. A text
// compared is only read, where one assigned is written as well.
template <typename Value, typename From> void keepOrAssign(Value& to, const From& from) {
    if (!(to == from)) {
        to = from;
    }
}

// The same for a text `from` that is not needed afterwards: moved where it differs.
inline void keepOrMove(std::string& to, std::string& from) {
    if (to != from) {
        to = std::move(from);
    }
}
