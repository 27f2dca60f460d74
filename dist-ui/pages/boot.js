// Loaded last, once every view has registered its drawing and its hooks.
'use strict';

callView('checkPendingMeeting');
boot();
