#pragma once
// Settings read once, before main, by static initialisers.

// app/appid: selects the override sections of the database settings.
int applicationId();

// app<id>/db: the database the application uses.
int applicationDatabaseFlag();

