// The ready-made steps as data: the group table, the search addresses, the fixed layer of steps
// written here, and the words a file action's name brings to the search.
import { entry, doEntry, openEntry, pressList } from './shortcut-entry.js';
// Group order fixes the picker's chips; the colour tints every entry, step row and shortcut row.
// The back end is built with the same table (its desktop steps come in this order).
import libraryGroups from './library-groups.json' with { type: 'json' };

export { libraryGroups };

// ---- the search addresses the sentence forms of the search name ("google it", "wiki this") ----

export const searchTargets = {
  google: 'search:https://www.google.com/search?q={}',
  youtube: 'search:https://www.youtube.com/results?search_query={}',
  wikipedia: 'search:https://en.wikipedia.org/w/index.php?search={}',
  amazon: 'search:https://www.amazon.com.au/s?k={}',
  maps: 'search:https://www.google.com/maps/search/{}',
  define: 'search:https://www.google.com/search?q=define+{}',
  thesaurus: 'search:https://www.thesaurus.com/browse/{}',
  scholar: 'search:https://scholar.google.com/scholar?q={}',
  spotify: 'search:https://open.spotify.com/search/{}',
  translate: 'search:https://translate.google.com/?sl=auto&tl=',
};

// ---- the fixed layer ----

// The system's own programs and keys come with the desktop's layer.
const yourPc = [
  doEntry('Your PC', 'sys:lock', 'Lock the PC', 'lock screen away secure leave'),
  doEntry('Your PC', 'sys:sleep', 'Put the PC to sleep', 'sleep suspend standby rest night'),
  doEntry('Your PC', 'sys:screen-off', 'Turn the screen off', 'screen off blank dark monitor display'),
  doEntry('Your PC', 'sys:awake', 'Keep the PC awake (on / off)', 'awake stay on caffeine no sleep prevent presentation movie'),
  doEntry('Your PC', 'sys:dark', 'Switch dark mode on / off', 'dark light mode theme night colours'),
  doEntry('Your PC', 'sys:empty-bin', 'Empty the trash', 'empty recycle bin trash rubbish delete clean'),
  doEntry('Your PC', 'sys:shutdown', 'Shut down the PC (asks first)', 'shut down power off turn off'),
  doEntry('Your PC', 'sys:restart', 'Restart the PC (asks first)', 'restart reboot'),
  doEntry('Your PC', 'sys:signout', 'Sign out (asks first)', 'sign out log out logoff user'),
];

const volumeWords = (level) => (level === 0 ? 'silent zero' : level === 100 ? 'max full loudest' : '');
const soundAndMusic = [
  doEntry('Sound & music', 'media:mute', 'Mute / unmute', 'mute silence quiet sound off'),
  doEntry('Sound & music', 'media:up', 'Louder', 'volume up louder increase'),
  doEntry('Sound & music', 'media:down', 'Quieter', 'volume down quieter decrease softer'),
  doEntry('Sound & music', 'media:play', 'Play / pause music or video', 'play pause music video resume stop'),
  doEntry('Sound & music', 'media:next', 'Next song', 'next song track skip forward'),
  doEntry('Sound & music', 'media:prev', 'Previous song', 'previous song track back last'),
  ...Array.from({ length: 11 }, (_, i) => i * 10).map((level) =>
    doEntry('Sound & music', `vol:${level}`, `Set the sound to ${level}%`, `volume set level ${level} percent ${volumeWords(level)}`)),
];

const brightWords = (level) => (level <= 30 ? 'dim dark' : level === 100 ? 'full max bright' : '');
const screen = [
  ...Array.from({ length: 10 }, (_, i) => (i + 1) * 10).map((level) =>
    doEntry('Screen', `bright:${level}`, `Set the screen to ${level}% bright`, `brightness level ${level} percent ${brightWords(level)}`)),
];

// Every window manager switches windows this way; the rest of the group is the desktop's own.
const desktopGroup = pressList('Desktop', [
  ['alt+Tab', 'Switch to the last window', 'switch window alt tab previous'],
]);

const windowInFront = [
  doEntry('The window in front', 'win:top', 'Keep it on top (on / off)', 'always on top pin float window'),
  doEntry('The window in front', 'win:minimise', 'Minimise it', 'minimise minimize hide window'),
  doEntry('The window in front', 'win:maximise', 'Maximise / restore it', 'maximise maximize restore full window'),
  doEntry('The window in front', 'key:close-window', 'Close it', 'close window quit exit'),
  ...pressList('The window in front', [
    ['alt+Space', 'Its window menu (move, size)', 'window menu move size'],
    ['F11', 'Full screen (F11)', 'full screen fullscreen'],
  ]),
];

const browser = [
  doEntry('Browser', 'key:new-tab', 'New tab', 'new tab browser open'),
  doEntry('Browser', 'key:close-tab', 'Close the tab', 'close tab browser'),
  doEntry('Browser', 'key:reopen-tab', 'Bring back the closed tab', 'reopen closed tab undo'),
  doEntry('Browser', 'key:incognito', 'New private window', 'private incognito inprivate secret window'),
  doEntry('Browser', 'key:refresh', 'Refresh the page', 'refresh reload page'),
  doEntry('Browser', 'key:zoom-in', 'Zoom in', 'zoom in bigger larger'),
  doEntry('Browser', 'key:zoom-out', 'Zoom out', 'zoom out smaller'),
  ...pressList('Browser', [
    ['ctrl+Digit0', 'Normal zoom', 'zoom reset normal 100'],
    ['ctrl+KeyN', 'New browser window', 'new window browser'],
    ['ctrl+Tab', 'Next tab', 'next tab right'],
    ['ctrl+shift+Tab', 'Previous tab', 'previous tab left'],
    ['ctrl+Digit1', 'First tab', 'first tab'],
    ['ctrl+Digit9', 'Last tab', 'last tab end'],
    ['ctrl+KeyL', 'Go to the address bar', 'address bar url location'],
    ['ctrl+KeyD', 'Bookmark this page', 'bookmark favourite save page'],
    ['ctrl+shift+KeyB', 'Show / hide the bookmarks bar', 'bookmarks bar favourites'],
    ['ctrl+KeyH', 'History', 'history visited pages'],
    ['ctrl+KeyJ', 'Downloads list', 'downloads list files'],
    ['ctrl+shift+Delete', 'Clear browsing data', 'clear history cookies cache'],
    ['ctrl+shift+KeyR', 'Hard refresh (no cache)', 'hard refresh reload cache'],
    ['alt+ArrowLeft', 'Back', 'back previous page'],
    ['alt+ArrowRight', 'Forward', 'forward next page'],
    ['alt+Home', 'Home page', 'home start page'],
    ['Escape', 'Stop loading / close pop-up', 'stop escape esc popup'],
    ['ctrl+KeyU', 'View page source', 'source html code'],
    ['F12', 'Developer tools', 'developer tools devtools inspect console'],
    ['ctrl+shift+KeyT', 'Reopen closed tab (again)', 'reopen closed tab again'],
    ['shift+Escape', 'Browser task manager', 'browser task manager memory'],
  ]),
];

const editing = [
  doEntry('Editing', 'key:select-all', 'Select everything', 'select all everything'),
  doEntry('Editing', 'key:copy', 'Copy', 'copy clipboard'),
  doEntry('Editing', 'key:paste', 'Paste', 'paste clipboard insert'),
  doEntry('Editing', 'key:cut', 'Cut', 'cut clipboard move'),
  doEntry('Editing', 'key:undo', 'Undo', 'undo oops back mistake'),
  doEntry('Editing', 'key:redo', 'Redo', 'redo again'),
  doEntry('Editing', 'key:save', 'Save', 'save keep store'),
  doEntry('Editing', 'key:print', 'Print', 'print printer paper'),
  doEntry('Editing', 'key:find', 'Find on the page', 'find search look page'),
  ...pressList('Editing', [
    ['ctrl+Backspace', 'Delete the word before', 'delete word backspace'],
    ['ctrl+Delete', 'Delete the word after', 'delete word forward'],
    ['ctrl+ArrowLeft', 'Jump one word left', 'word left cursor move'],
    ['ctrl+ArrowRight', 'Jump one word right', 'word right cursor move'],
    ['ctrl+Home', 'Jump to the very start', 'start top beginning document'],
    ['ctrl+End', 'Jump to the very end', 'end bottom document'],
    ['shift+Home', 'Select to the start of the line', 'select line start'],
    ['shift+End', 'Select to the end of the line', 'select line end'],
    ['ctrl+shift+ArrowLeft', 'Select the word before', 'select word left'],
    ['ctrl+shift+ArrowRight', 'Select the next word', 'select word right'],
    ['ctrl+shift+KeyV', 'Paste without formatting (most apps)', 'paste plain text formatting'],
    ['ctrl+KeyO', 'Open a file', 'open file document'],
    ['ctrl+KeyN', 'New (document, window…)', 'new document window'],
    ['ctrl+KeyW', 'Close (document, tab)', 'close document tab'],
    ['Enter', 'Press Enter', 'enter return key'],
    ['Tab', 'Press Tab', 'tab key next field'],
    ['Escape', 'Press Esc', 'escape esc key cancel'],
    ['Delete', 'Press Delete', 'delete del key'],
    ['F2', 'Press F2 (rename)', 'f2 rename'],
    ['F5', 'Press F5 (refresh)', 'f5 refresh reload'],
  ]),
];

const wordExcel = pressList('Writer, Calc & docs', [
  ['ctrl+KeyB', 'Bold', 'bold strong text'],
  ['ctrl+KeyI', 'Italic', 'italic slanted text'],
  ['ctrl+KeyU', 'Underline', 'underline text'],
  ['ctrl+KeyE', 'Centre the line', 'centre center align middle'],
  ['ctrl+KeyL', 'Line up on the left', 'align left'],
  ['ctrl+KeyR', 'Line up on the right', 'align right'],
  ['ctrl+KeyJ', 'Justify', 'justify align both'],
  ['ctrl+BracketRight', 'Bigger text', 'bigger larger font size'],
  ['ctrl+BracketLeft', 'Smaller text', 'smaller font size'],
  ['ctrl+KeyM', 'Clear text formatting (Writer)', 'clear formatting plain'],
  ['ctrl+KeyK', 'Add a link', 'link hyperlink url'],
  ['ctrl+Enter', 'New page (Writer)', 'page break new page'],
  ['ctrl+shift+KeyS', 'Save as…', 'save as copy'],
  ['ctrl+KeyH', 'Find and replace', 'find replace change words'],
  ['F7', 'Spelling check', 'spelling spell check grammar'],
  ['shift+F3', 'Change case (Writer)', 'case upper lower capitals'],
  ['ctrl+shift+Semicolon', 'Insert the time (Calc)', 'time now insert cell'],
  ['ctrl+Semicolon', 'Insert today\'s date (Calc)', 'date today insert cell'],
  ['alt+Equal', 'Add up a column (Calc AutoSum)', 'sum autosum add total'],
  ['ctrl+shift+KeyL', 'Filters on / off (Calc)', 'filter sort table'],
  ['ctrl+F12', 'Insert a table (Writer)', 'table insert'],
  ['ctrl+Digit1', 'Format cells (Calc)', 'format cells number'],
  ['F5', 'Start the slideshow (Impress)', 'slideshow presentation present'],
  ['shift+F5', 'Slideshow from this slide (Impress)', 'slideshow current slide present'],
]);

// The keys most file managers share (Files, Dolphin, Thunar, Nemo, PCManFM).
const fileManager = pressList('File manager', [
  ['ctrl+shift+KeyN', 'New folder', 'new folder create'],
  ['F2', 'Rename', 'rename name file'],
  ['alt+Enter', 'Properties', 'properties details size'],
  ['ctrl+KeyL', 'Go to the address bar', 'address bar path location'],
  ['alt+ArrowUp', 'Up one folder', 'up parent folder'],
  ['alt+ArrowLeft', 'Back a folder', 'back previous folder'],
  ['shift+Delete', 'Delete for good (asks first)', 'delete permanently forever'],
  ['ctrl+KeyH', 'Hidden files on / off', 'hidden files dotfiles show'],
  ['F9', 'Side panel on / off', 'side panel sidebar places'],
  ['ctrl+KeyF', 'Search this folder', 'search find folder'],
  ['ctrl+Digit1', 'View: list', 'view details list columns'],
  ['ctrl+Digit2', 'View: icons', 'view large icons thumbnails'],
]);

const selectedText = [
  ['text:upper', 'MAKE IT UPPERCASE', 'uppercase caps capitals shout'],
  ['text:lower', 'make it lowercase', 'lowercase small letters'],
  ['text:title', 'Make It Title Case', 'title case capitalise words'],
  ['text:sentence', 'Make it sentence case', 'sentence case capital first'],
  ['text:plain', 'Paste without formatting', 'plain paste formatting clean'],
  ['text:tidy', 'Tidy spaces and blank lines', 'tidy spaces blank lines clean'],
  ['text:oneline', 'Put it on one line', 'one line join lines'],
  ['text:bullets', 'Make a bullet list', 'bullets list dots'],
  ['text:numbers', 'Make a numbered list', 'numbered list numbers'],
  ['text:sort', 'Sort the lines A to Z', 'sort lines alphabetical order'],
  ['text:dedupe', 'Remove repeated lines', 'duplicates repeated lines remove'],
  ['text:quote', 'Put “quotes” around it', 'quotes quotation marks'],
  ['text:count', 'Count the words', 'count words characters length'],
  ['text:json', 'Tidy JSON', 'json format pretty code'],
  ['text:urlencode', 'Make it safe for a web address', 'url encode web address link'],
  ['text:reverse', 'Write it backwards', 'reverse backwards mirror'],
  ['say:{selected}', 'Read it out loud', 'read aloud speak say voice'],
  ['copy:{selected}', 'Copy it (without the formatting)', 'copy plain text formatting'],
].map(([target, label, words]) => doEntry('Selected text', target, label, words));

const lookItUp = [
  ['Google it', searchTargets.google, 'google search web find'],
  ['Search YouTube for it', searchTargets.youtube, 'youtube videos watch'],
  ['Search pictures of it', 'search:https://www.google.com/search?tbm=isch&q={}', 'pictures images photos'],
  ['Define the word', searchTargets.define, 'define definition meaning'],
  ['Find other words for it', searchTargets.thesaurus, 'thesaurus synonyms words'],
  ['Look it up in the dictionary', 'search:https://www.merriam-webster.com/dictionary/{}', 'dictionary meaning spelling'],
  ['Look up the slang', 'search:https://www.urbandictionary.com/define.php?term={}', 'slang urban dictionary meaning'],
  ['Look it up on Wikipedia', searchTargets.wikipedia, 'wikipedia wiki encyclopedia'],
  ['Find it on Google Maps', searchTargets.maps, 'maps map place address where'],
  ['Directions to it', 'search:https://www.google.com/maps/dir/?api=1&destination={}', 'directions route drive navigate maps'],
  ['Search Google Scholar', searchTargets.scholar, 'scholar papers research academic'],
  ['News about it', 'search:https://news.google.com/search?q={}', 'news headlines'],
  ['Search Amazon', searchTargets.amazon, 'amazon shop buy'],
  ['Search eBay', 'search:https://www.ebay.com.au/sch/i.html?_nkw={}', 'ebay shop buy auction'],
  ['Compare prices for it', 'search:https://www.google.com/search?tbm=shop&q={}', 'prices shopping compare buy'],
  ['Search Reddit for it', 'search:https://www.google.com/search?q=site%3Areddit.com+{}', 'reddit forum discussion'],
  ['Search GitHub', 'search:https://github.com/search?q={}', 'github code repository'],
  ['Search Stack Overflow', 'search:https://stackoverflow.com/search?q={}', 'stack overflow programming code'],
  ['Look up the film or show', 'search:https://www.imdb.com/find/?q={}', 'imdb film movie show actor'],
  ['Find it on Spotify', searchTargets.spotify, 'spotify music song'],
  ['Find it on YouTube Music', 'search:https://music.youtube.com/search?q={}', 'youtube music song'],
  ['Search Pinterest', 'search:https://www.pinterest.com/search/pins/?q={}', 'pinterest ideas pins'],
  ['Search TikTok', 'search:https://www.tiktok.com/search?q={}', 'tiktok videos'],
  ['Search X (Twitter)', 'search:https://x.com/search?q={}', 'x twitter tweets'],
  ['Search DuckDuckGo', 'search:https://duckduckgo.com/?q={}', 'duckduckgo private search'],
  ['Search Bing', 'search:https://www.bing.com/search?q={}', 'bing search'],
  ['Work it out (Wolfram Alpha)', 'search:https://www.wolframalpha.com/input?i={}', 'wolfram maths calculate solve'],
  ['Weather there', 'search:https://www.google.com/search?q=weather+{}', 'weather forecast place'],
  ['Time there', 'search:https://www.google.com/search?q=time+in+{}', 'time zone clock place'],
  ['Convert it (units, money)', 'search:https://www.google.com/search?q={}+convert', 'convert units currency money exchange'],
  ['Search LinkedIn', 'search:https://www.linkedin.com/search/results/all/?keywords={}', 'linkedin people jobs work'],
  ['Find jobs for it (Seek)', 'search:https://www.seek.com.au/{}-jobs', 'jobs seek work career'],
].map(([label, target, words]) => doEntry('Look it up', target, label, `${words} selected text`));

const languages = [
  ['en', 'English'], ['es', 'Spanish'], ['fr', 'French'], ['de', 'German'], ['it', 'Italian'], ['pt', 'Portuguese'],
  ['zh-CN', 'Chinese'], ['ja', 'Japanese'], ['ko', 'Korean'], ['hi', 'Hindi'], ['ar', 'Arabic'], ['ru', 'Russian'],
  ['nl', 'Dutch'], ['el', 'Greek'], ['tr', 'Turkish'], ['vi', 'Vietnamese'], ['th', 'Thai'], ['id', 'Indonesian'],
  ['ta', 'Tamil'], ['pa', 'Punjabi'], ['ur', 'Urdu'], ['pl', 'Polish'], ['sv', 'Swedish'], ['tl', 'Filipino'],
];
const translate = languages.map(([code, language]) =>
  doEntry('Translate', `${searchTargets.translate}${code}&text={}`, `Translate it to ${language}`,
    `translate translation language ${language.toLowerCase()}`));

const websites = [
  ['https://mail.google.com', 'Gmail', 'gmail email google'],
  ['https://outlook.office.com/mail/', 'Outlook email', 'outlook email work office'],
  ['https://outlook.live.com/mail/', 'Outlook.com', 'outlook hotmail email personal'],
  ['https://mail.yahoo.com', 'Yahoo Mail', 'yahoo email'],
  ['https://www.youtube.com', 'YouTube', 'youtube videos watch'],
  ['https://music.youtube.com', 'YouTube Music', 'youtube music songs'],
  ['https://studio.youtube.com', 'YouTube Studio', 'youtube studio channel upload'],
  ['https://drive.google.com', 'Google Drive', 'google drive files cloud'],
  ['https://docs.new', 'A new Google Doc', 'google doc document new write'],
  ['https://sheets.new', 'A new Google Sheet', 'google sheet spreadsheet new'],
  ['https://slides.new', 'A new Google Slides deck', 'google slides presentation new'],
  ['https://forms.new', 'A new Google Form', 'google form survey quiz new'],
  ['https://calendar.google.com', 'Google Calendar', 'google calendar events diary'],
  ['https://keep.google.com', 'Google Keep', 'google keep notes lists'],
  ['https://photos.google.com', 'Google Photos', 'google photos pictures'],
  ['https://www.google.com/maps', 'Google Maps', 'google maps map directions'],
  ['https://translate.google.com', 'Google Translate', 'google translate language'],
  ['https://news.google.com', 'Google News', 'google news headlines'],
  ['https://meet.google.com', 'Google Meet', 'google meet video call meeting'],
  ['https://classroom.google.com', 'Google Classroom', 'google classroom school homework'],
  ['https://gemini.google.com', 'Gemini', 'gemini google ai chat'],
  ['https://onedrive.live.com', 'OneDrive', 'onedrive microsoft cloud files'],
  ['https://www.office.com', 'Microsoft 365 (Word, Excel…)', 'microsoft office word excel powerpoint'],
  ['https://teams.microsoft.com', 'Microsoft Teams', 'teams microsoft chat meeting work'],
  ['https://to-do.office.com', 'Microsoft To Do', 'todo tasks list microsoft'],
  ['https://www.icloud.com', 'iCloud', 'icloud apple cloud'],
  ['https://www.dropbox.com', 'Dropbox', 'dropbox cloud files'],
  ['https://web.whatsapp.com', 'WhatsApp', 'whatsapp chat messages'],
  ['https://www.messenger.com', 'Messenger', 'messenger facebook chat'],
  ['https://web.telegram.org', 'Telegram', 'telegram chat messages'],
  ['https://discord.com/app', 'Discord', 'discord chat gaming'],
  ['https://app.slack.com', 'Slack', 'slack chat work'],
  ['https://zoom.us/join', 'Join a Zoom meeting', 'zoom meeting video call'],
  ['https://www.instagram.com', 'Instagram', 'instagram insta photos social'],
  ['https://www.facebook.com', 'Facebook', 'facebook fb social'],
  ['https://www.tiktok.com', 'TikTok', 'tiktok videos social'],
  ['https://x.com', 'X (Twitter)', 'x twitter tweets social'],
  ['https://www.threads.net', 'Threads', 'threads social'],
  ['https://bsky.app', 'Bluesky', 'bluesky social'],
  ['https://www.reddit.com', 'Reddit', 'reddit forum'],
  ['https://www.pinterest.com', 'Pinterest', 'pinterest ideas'],
  ['https://web.snapchat.com', 'Snapchat', 'snapchat chat'],
  ['https://www.linkedin.com', 'LinkedIn', 'linkedin jobs work'],
  ['https://www.twitch.tv', 'Twitch', 'twitch streams gaming'],
  ['https://open.spotify.com', 'Spotify (web)', 'spotify music songs'],
  ['https://music.apple.com', 'Apple Music', 'apple music songs'],
  ['https://soundcloud.com', 'SoundCloud', 'soundcloud music'],
  ['https://www.netflix.com', 'Netflix', 'netflix movies shows tv streaming'],
  ['https://www.disneyplus.com', 'Disney+', 'disney movies shows streaming'],
  ['https://www.primevideo.com', 'Prime Video', 'prime amazon movies streaming'],
  ['https://www.stan.com.au', 'Stan', 'stan movies shows streaming'],
  ['https://binge.com.au', 'Binge', 'binge shows streaming'],
  ['https://iview.abc.net.au', 'ABC iview', 'abc iview tv'],
  ['https://www.sbs.com.au/ondemand', 'SBS On Demand', 'sbs tv on demand'],
  ['https://chatgpt.com', 'ChatGPT', 'chatgpt ai chat'],
  ['https://claude.ai', 'Claude', 'claude ai chat'],
  ['https://copilot.microsoft.com', 'Copilot', 'copilot ai chat microsoft'],
  ['https://www.perplexity.ai', 'Perplexity', 'perplexity ai search'],
  ['https://www.canva.com', 'Canva', 'canva design posters'],
  ['https://www.figma.com', 'Figma', 'figma design'],
  ['https://www.notion.so', 'Notion', 'notion notes wiki'],
  ['https://trello.com', 'Trello', 'trello boards tasks'],
  ['https://github.com', 'GitHub', 'github code'],
  ['https://www.amazon.com.au', 'Amazon', 'amazon shop buy'],
  ['https://www.ebay.com.au', 'eBay', 'ebay shop buy auction'],
  ['https://www.facebook.com/marketplace', 'Facebook Marketplace', 'marketplace buy sell second hand'],
  ['https://www.gumtree.com.au', 'Gumtree', 'gumtree buy sell second hand'],
  ['https://www.paypal.com', 'PayPal', 'paypal pay money'],
  ['https://www.bom.gov.au', 'Weather (BOM)', 'weather bom forecast radar rain'],
  ['https://www.google.com/search?q=weather', 'Today\'s weather', 'weather today forecast'],
  ['https://en.wikipedia.org', 'Wikipedia', 'wikipedia wiki encyclopedia'],
  ['https://www.duolingo.com', 'Duolingo', 'duolingo language learn'],
  ['https://www.khanacademy.org', 'Khan Academy', 'khan academy learn school'],
  ['https://quizlet.com', 'Quizlet', 'quizlet flashcards study'],
  ['https://app.grammarly.com', 'Grammarly', 'grammarly grammar writing'],
  ['https://fast.com', 'Internet speed test', 'speed test internet fast'],
  ['https://www.nytimes.com/games/wordle', 'Wordle', 'wordle game puzzle'],
  ['https://www.abc.net.au/news', 'ABC News', 'abc news headlines'],
  ['https://www.bbc.com/news', 'BBC News', 'bbc news headlines'],
  ['https://www.theguardian.com/au', 'The Guardian', 'guardian news'],
  ['https://www.seek.com.au', 'Seek (jobs)', 'seek jobs work career'],
  ['https://www.realestate.com.au', 'realestate.com.au', 'real estate houses rent buy'],
  ['https://www.domain.com.au', 'Domain', 'domain real estate houses rent'],
  ['https://my.gov.au', 'myGov', 'mygov government medicare centrelink'],
  ['https://www.ato.gov.au', 'ATO', 'ato tax return'],
  ['https://m.uber.com', 'Uber', 'uber ride taxi car'],
  ['https://www.ubereats.com', 'Uber Eats', 'uber eats food delivery'],
  ['https://www.doordash.com', 'DoorDash', 'doordash food delivery'],
  ['https://www.menulog.com.au', 'Menulog', 'menulog food delivery'],
  ['https://www.airbnb.com.au', 'Airbnb', 'airbnb stay holiday travel'],
  ['https://www.booking.com', 'Booking.com', 'booking hotel stay travel'],
  ['https://www.google.com/travel/flights', 'Google Flights', 'google flights travel plane'],
  ['https://www.skyscanner.com.au', 'Skyscanner', 'skyscanner flights travel'],
  ['https://www.coles.com.au', 'Coles', 'coles groceries shopping supermarket'],
  ['https://www.woolworths.com.au', 'Woolworths', 'woolworths woolies groceries supermarket'],
  ['https://www.kmart.com.au', 'Kmart', 'kmart shopping'],
  ['https://www.jbhifi.com.au', 'JB Hi-Fi', 'jb hifi electronics shopping'],
  ['https://www.bunnings.com.au', 'Bunnings', 'bunnings hardware tools garden'],
].map(([target, label, words]) => openEntry('Websites', target, label, `website site web ${words}`));

const timerMinutes = [1, 2, 3, 5, 10, 15, 20, 25, 30, 40, 45, 60, 90, 120];
function timerLabel(minutes) {
  const length = minutes >= 60 && minutes % 60 === 0 ? `${minutes / 60}-hour` : `${minutes}-minute`;
  return `${length} timer`;
}
const timers = [
  ...timerMinutes.map((m) =>
    doEntry('Timers & reminders', `remind:${m * 60}|Time's up.`, timerLabel(m), `timer countdown alarm remind ${m} minutes`)),
  doEntry('Timers & reminders', 'remind:1500|Time for a break.', 'Focus timer (25 min, then a break)', 'focus pomodoro work break timer'),
  doEntry('Timers & reminders', 'remind:1200|Look 20 metres away for 20 seconds.', 'Rest your eyes in 20 minutes', 'eyes rest break screen reminder'),
  doEntry('Timers & reminders', 'remind:3600|Stand up and stretch.', 'Stretch reminder in an hour', 'stretch stand up move break reminder'),
  doEntry('Timers & reminders', 'remind:1800|Drink some water.', 'Drink water in 30 minutes', 'drink water hydrate reminder'),
  doEntry('Timers & reminders', 'remind:600|Check the oven.', 'Check the oven in 10 minutes', 'oven cooking kitchen reminder'),
  doEntry('Timers & reminders', 'say:It\'s {time}', 'Say the time out loud', 'time clock speak say aloud'),
  doEntry('Timers & reminders', 'say:It\'s {weekday}, {date}', 'Say the date out loud', 'date day today speak say aloud'),
  doEntry('Timers & reminders', 'show:It\'s {time} on {weekday}', 'Show the time and day', 'time day show message'),
];

const mouse = [
  doEntry('Mouse', 'mouse:left', 'Click', 'click left mouse'),
  doEntry('Mouse', 'mouse:double', 'Double-click', 'double click mouse'),
  doEntry('Mouse', 'mouse:right', 'Right-click', 'right click context menu'),
  doEntry('Mouse', 'mouse:middle', 'Middle-click', 'middle click wheel'),
  doEntry('Mouse', 'mouse:scroll-down', 'Scroll down', 'scroll down wheel'),
  doEntry('Mouse', 'mouse:scroll-up', 'Scroll up', 'scroll up wheel'),
  ...pressList('Mouse', [
    ['PageDown', 'Page down', 'page down scroll'],
    ['PageUp', 'Page up', 'page up scroll'],
    ['Home', 'Jump to the top', 'top home start'],
    ['End', 'Jump to the bottom', 'bottom end'],
  ]),
];

const symbols = ['→', '←', '✓', '✗', '•', '…', '—', '\u00b0', '\u00a9', '™', '€', '£', '¥', '½', '×', '÷', '±', '≈', '≠', '∞',
  '♥', '★', '😊', '👍', '🙏', '😂', '🎉', '🔥'];
const typeSomething = [
  entry('Type something', 'type', '{date}', 'Type today\'s date', 'date today day'),
  entry('Type something', 'type', '{isodate}', 'Type the date as 2026-11-30', 'date iso year month day'),
  entry('Type something', 'type', '{time}', 'Type the time', 'time now clock'),
  entry('Type something', 'type', '{weekday}', 'Type the day of the week', 'day weekday'),
  entry('Type something', 'type', '{date} {time}', 'Type the date and time', 'date time now stamp'),
  entry('Type something', 'type', '{clipboard}', 'Type what\'s copied (no formatting)', 'clipboard paste plain copied'),
  ...symbols.map((s) => entry('Type something', 'type', s, `Type ${s}`, `symbol type insert character ${s}`)),
];

const ostrolune = [
  ['ostrolune:search', 'Find a file', 'search find file'],
  ['ostrolune:gallery', 'The gallery (Alt+V)', 'gallery copies clipboard history'],
  ['ostrolune:share', 'Share with your phone', 'share phone send'],
  ['ostrolune:snippets', 'Your notes', 'notes snippets saved'],
  ['ostrolune:home', 'Ostrolune\'s Home', 'home ostrolune'],
  ['ostrolune:shortcuts', 'Your shortcuts', 'shortcuts keys'],
  ['ostrolune:settings', 'Ostrolune\'s Settings', 'settings options ostrolune'],
].map(([target, label, words]) => openEntry('Ostrolune', target, label, words));

const waits = ['0.5', '1', '2', '3', '5', '10', '30', '60'].map((s) =>
  entry('Wait', 'wait', s, `Wait ${s} second${s === '1' ? '' : 's'}`, 'wait pause delay seconds'));

export const fixedLibrary = Object.freeze([
  ...yourPc, ...soundAndMusic, ...screen, ...desktopGroup, ...windowInFront, ...browser, ...editing, ...wordExcel,
  ...fileManager, ...selectedText, ...lookItUp, ...translate, ...websites, ...timers, ...mouse, ...typeSomething,
  ...ostrolune, ...waits,
].map((e) => Object.freeze(e)));

// The words a file action brings, by what its name holds.
export const actionRules = [
  [['photo', 'image'], 'picture pic pics image img'],
  [['compress', 'smaller', 'squeeze'], 'shrink smaller reduce size compress'],
  [['resize'], 'resize scale smaller bigger'],
  [['merge'], 'combine join merge together'],
  [['video'], 'movie clip mp4'],
  [['audio', 'sound'], 'audio music song mp3'],
  [['zip'], 'zip archive compress folder'],
];
