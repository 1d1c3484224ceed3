// The account module: the website's launcher API records, the signed-in session and the game
// ticket, the hex forms of the account secrets, and the sealed account file.
#pragma once

#include "account/answer.hpp"
#include "account/hex32.hpp"
#include "account/session.hpp"
#include "account/site_client.hpp"
#include "account/store.hpp"
#include "account/summary.hpp"
#include "account/tasks.hpp"
#include "account/ticket.hpp"
