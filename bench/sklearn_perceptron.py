#!/usr/bin/env python3
"""scikit-learn's averaged perceptron on svmlight files, the peer of
`vorel -fvals -maxi 20 multitron`: usage sklearn_perceptron.py TRAIN.svm TEST.svm"""
import sys
import time

from sklearn.datasets import load_svmlight_file
from sklearn.linear_model import SGDClassifier

start = time.time()
X, y = load_svmlight_file(sys.argv[1], n_features=785)
Xt, yt = load_svmlight_file(sys.argv[2], n_features=785)
loaded = time.time()
clf = SGDClassifier(loss="perceptron", eta0=1, learning_rate="constant", penalty=None,
                    average=True, max_iter=20, tol=None)
clf.fit(X, y)
done = time.time()
print("load %.2f s, fit %.2f s, test error %.4f" % (loaded - start, done - loaded, 1 - clf.score(Xt, yt)))
