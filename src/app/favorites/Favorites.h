#pragma once

class BookmarkHandler;

// The program's favorites, kept by the session controller and read from the registry on first use.
BookmarkHandler& getFavorites();
