// Everything the application uses of the connection store.
#pragma once

#include "connection_store/bookmark_file.hpp"
#include "connection_store/bookmark_store.hpp"
#include "connection_store/credentials.hpp"
#include "connection_store/id.hpp"
#include "connection_store/profile.hpp"
#include "connection_store/recent.hpp"
#include "connection_store/settings.hpp"
#include "connection_store/store_error.hpp"
#include "connection_store/store_file.hpp"
#include "connection_store/timestamp.hpp"
#include "connection_store/validation.hpp"
