import '../shared/filetypes.css';
import '../shared/glass.css';
import './search.css';
import { keepPageInApp } from '../shared/filetypes.js';

keepPageInApp();
document.getElementById('q').focus();
