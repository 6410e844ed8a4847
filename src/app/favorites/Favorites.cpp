/*
 * Answers requests for the favorites with the handler that getBookmarkHandler returns.
 */
#include "app/favorites/Favorites.h"

#include "session/stores/BookmarkHandler.h"

BookmarkHandler& getFavorites() {
    return getBookmarkHandler();
}
